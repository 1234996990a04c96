package android.media.session;

public final class MediaSession {
    private MediaSession() {}

    // A session token: the controller binder in a private field, as on the phone.
    public static final class Token {
        private final Object mBinder;

        public Token(Object binder) { mBinder = binder; }
    }
}

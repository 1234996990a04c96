package vornsim;

import android.os.IBinder;

// The "media_session" service's binder.
public final class SessionBinder implements IBinder {}

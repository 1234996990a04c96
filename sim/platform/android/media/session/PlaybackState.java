package android.media.session;

public final class PlaybackState {
    private final int state;
    private final long position;
    private final float speed;
    private final long actions;

    public PlaybackState(int state, long position, float speed, long actions) {
        this.state = state;
        this.position = position;
        this.speed = speed;
        this.actions = actions;
    }

    public int getState() { return state; }

    // The knob fail=state makes reading the position throw.
    public long getPosition() {
        vornsim.Phone.failIf("state");
        return position;
    }

    public float getPlaybackSpeed() { return speed; }

    public long getActions() { return actions; }
}

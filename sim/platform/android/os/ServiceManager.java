package android.os;

// Only the "media_session" service exists; the knob service=0 removes it.
public final class ServiceManager {
    private ServiceManager() {}

    public static IBinder getService(String name) {
        if (!"media_session".equals(name) || "0".equals(vornsim.Phone.get("service"))) return null;
        return new vornsim.SessionBinder();
    }
}

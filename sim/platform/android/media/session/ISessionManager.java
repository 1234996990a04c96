package android.media.session;

import android.content.ComponentName;
import android.os.IBinder;
import java.util.List;

// The session manager interface under its newer name.
public interface ISessionManager {
    List<Object> getSessions(ComponentName component, int user);

    abstract class Stub {
        public static ISessionManager asInterface(IBinder binder) {
            return (ISessionManager) vornsim.SessionManagerStubs.forName("ISessionManager");
        }
    }
}

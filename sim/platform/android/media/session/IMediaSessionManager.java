package android.media.session;

import android.content.ComponentName;
import android.os.IBinder;
import java.util.List;

// The session manager interface under its older name.
public interface IMediaSessionManager {
    List<Object> getSessions(ComponentName component, int user);

    abstract class Stub {
        public static IMediaSessionManager asInterface(IBinder binder) {
            return (IMediaSessionManager) vornsim.SessionManagerStubs.forName("IMediaSessionManager");
        }
    }
}

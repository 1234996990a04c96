package vornsim;

import android.content.ComponentName;
import android.media.session.MediaSession;
import java.util.ArrayList;
import java.util.List;

// The session manager's interface object, as the binder proxy of the
// platform: a class the caller cannot see, reached by reflection. It logs the
// arguments of every getSessions call.
final class SessionManager implements android.media.session.ISessionManager,
                                      android.media.session.IMediaSessionManager {
    @Override
    public List<Object> getSessions(ComponentName component, int user) {
        Phone.log("getSessions " + component + " " + user);
        Phone.failIf("sessions");
        String count = Phone.get("sessions");
        if ("null".equals(count)) return null;
        long n = Phone.number("sessions", Phone.empty() ? 0 : 1);
        List<Object> tokens = new ArrayList<>();
        for (int i = 1; i <= n; ++i) {
            String token = Phone.get(Phone.key(i, "token"), "");
            if (token.equals("bare")) tokens.add(new BareToken());
            else if (token.equals("null")) tokens.add(new MediaSession.Token(null));
            else tokens.add(new MediaSession.Token(new Controller(i)));
        }
        return tokens;
    }

}

package android.util;

// Log lines go to the phone's log file, as logcat keeps them off the
// program's output.
public final class Log {
    private Log() {}

    public static int e(String tag, String msg, Throwable tr) {
        vornsim.Phone.log("E " + tag + ": " + msg + ": " + tr);
        return 0;
    }
}

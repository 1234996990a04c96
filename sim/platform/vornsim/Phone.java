package vornsim;

import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

// The simulated phone as the stand-in platform classes see it: the media
// state file (state/media_session, "key=value" lines with \n \t \r \\ escapes)
// and the phone's log. The sim's app_process names both folders with the
// system properties vorn.sim.state and vorn.sim.log.
//
// The first session's keys are unprefixed; session N (2, 3, ...) prefixes
// them with "N.". See sim/STATE.md for the keys.
public final class Phone {
    private static List<String[]> values;

    private Phone() {}

    public static Path stateDir() { return Paths.get(System.getProperty("vorn.sim.state", ".")); }

    private static synchronized List<String[]> values() {
        if (values != null) return values;
        values = new ArrayList<>();
        try {
            String text = new String(Files.readAllBytes(stateDir().resolve("media_session")), StandardCharsets.UTF_8);
            for (String line : text.split("\n")) {
                int eq = line.indexOf('=');
                if (line.isEmpty() || eq < 0) continue;
                values.add(new String[] {line.substring(0, eq), unescape(line.substring(eq + 1))});
            }
        } catch (IOException missing) {
            // No media state: no session.
        }
        return values;
    }

    private static String unescape(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); ++i) {
            char c = text.charAt(i);
            if (c != '\\' || i + 1 == text.length()) {
                out.append(c);
                continue;
            }
            char n = text.charAt(++i);
            switch (n) {
                case 'n': out.append('\n'); break;
                case 't': out.append('\t'); break;
                case 'r': out.append('\r'); break;
                case '\\': out.append('\\'); break;
                default: out.append('\\').append(n);
            }
        }
        return out.toString();
    }

    public static boolean empty() { return values().isEmpty(); }

    // The first value of the key, or null.
    public static String get(String key) {
        for (String[] kv : values())
            if (kv[0].equals(key)) return kv[1];
        return null;
    }

    public static String get(String key, String fallback) {
        String v = get(key);
        return v == null ? fallback : v;
    }

    public static long number(String key, long fallback) {
        String v = get(key);
        if (v == null) return fallback;
        try {
            return Long.parseLong(v.trim());
        } catch (NumberFormatException e) {
            return fallback;
        }
    }

    // The key of session n (1-based).
    public static String key(int n, String name) { return n == 1 ? name : n + "." + name; }

    // Every key of session n that starts with the prefix, without the prefix,
    // with its value, in file order.
    public static List<String[]> withPrefix(int n, String prefix) {
        String full = key(n, prefix);
        List<String[]> found = new ArrayList<>();
        for (String[] kv : values())
            if (kv[0].startsWith(full)) found.add(new String[] {kv[0].substring(full.length()), kv[1]});
        return found;
    }

    // The global knob "fail" names the call that throws.
    public static void failIf(String what) {
        if (what.equals(get("fail"))) throw new IllegalStateException("sim: " + what + " failed");
    }

    // One line in the phone's log (log/logcat.log).
    public static synchronized void log(String line) {
        String dir = System.getProperty("vorn.sim.log");
        if (dir == null) return;
        try (FileOutputStream out = new FileOutputStream(Paths.get(dir, "logcat.log").toFile(), true)) {
            out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            // A log that cannot be written loses the line, as logcat would.
        }
    }
}

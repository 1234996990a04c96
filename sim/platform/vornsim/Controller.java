package vornsim;

import android.graphics.Bitmap;
import android.media.MediaMetadata;
import android.media.session.PlaybackState;
import java.nio.file.Files;
import java.nio.file.Path;

// One session's controller, built from the keys of session n: pkg; state
// (a number, or "none" for no playback state; without it playing=1 is 3 and
// anything else 2), pos (ms) with at_ms (the clock in ms when pos held; while
// playing the position runs on from there, up to dur), spd, actions (default
// 256, seeking); metadata from title, artist, album, dur, lyric
// (android.media.metadata.LYRICS) and every "meta.KEY" (a text under KEY),
// "meta=none" for no metadata; art, a PNG file (relative to the phone's state
// folder) as ALBUM_ART, or ART with art_key=ART.
final class Controller {
    private final int n;

    Controller(int n) { this.n = n; }

    private String get(String name) { return Phone.get(Phone.key(n, name)); }

    private long number(String name, long fallback) { return Phone.number(Phone.key(n, name), fallback); }

    public String getPackageName() { return get("pkg"); }

    public PlaybackState getPlaybackState() {
        String state = get("state");
        if ("none".equals(state)) return null;
        int code;
        if (state != null) code = Integer.parseInt(state.trim());
        else code = "1".equals(get("playing")) ? 3 : 2;
        long pos = number("pos", 0);
        String at = get("at_ms");
        if (code == 3 && at != null) {
            pos += System.currentTimeMillis() - Long.parseLong(at.trim());
            long dur = number("dur", 0);
            if (dur > 0 && pos > dur) pos = dur;
        }
        String spd = get("spd");
        float speed = spd == null ? 1.0f : Float.parseFloat(spd.trim());
        return new PlaybackState(code, pos, speed, number("actions", 256));
    }

    public MediaMetadata getMetadata() {
        if ("none".equals(get("meta"))) return null;
        MediaMetadata m = new MediaMetadata();
        String[][] named = {{"title", "android.media.metadata.TITLE"},
                            {"artist", "android.media.metadata.ARTIST"},
                            {"album", "android.media.metadata.ALBUM"},
                            {"lyric", "android.media.metadata.LYRICS"}};
        for (String[] k : named)
            if (get(k[0]) != null) m.putText(k[1], get(k[0]));
        if (get("dur") != null) m.putLong("android.media.metadata.DURATION", number("dur", 0));
        for (String[] kv : Phone.withPrefix(n, "meta.")) m.putText(kv[0], kv[1]);
        String art = get("art");
        if (art != null && !art.isEmpty()) {
            Path file = Phone.stateDir().resolve(art);
            if (Files.isRegularFile(file)) {
                String key = "ART".equals(get("art_key")) ? "android.media.metadata.ART"
                                                          : "android.media.metadata.ALBUM_ART";
                m.putBitmap(key, new Bitmap(file, "1".equals(get("art_fail"))));
            }
        }
        return m;
    }
}

package android.media;

import android.graphics.Bitmap;
import java.util.HashMap;
import java.util.Map;

public final class MediaMetadata {
    private final Map<String, Object> values = new HashMap<>();

    public void putText(String key, CharSequence text) { values.put(key, text); }

    public void putLong(String key, long value) { values.put(key, value); }

    public void putBitmap(String key, Bitmap bitmap) { values.put(key, bitmap); }

    public CharSequence getText(String key) {
        Object v = values.get(key);
        return v instanceof CharSequence ? (CharSequence) v : null;
    }

    public long getLong(String key) {
        Object v = values.get(key);
        return v instanceof Long ? (Long) v : 0;
    }

    public Bitmap getBitmap(String key) {
        Object v = values.get(key);
        return v instanceof Bitmap ? (Bitmap) v : null;
    }
}

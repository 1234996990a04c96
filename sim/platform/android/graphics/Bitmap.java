package android.graphics;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;

// A picture backed by a PNG file: compressing it to PNG at quality 100
// gives the file's bytes; any other format or quality fails. Its width is
// the PNG header's.
public final class Bitmap {
    public enum CompressFormat { JPEG, PNG, WEBP }

    private final Path file;
    private final boolean failing;

    public Bitmap(Path file, boolean failing) {
        this.file = file;
        this.failing = failing;
    }

    public int getWidth() {
        try {
            byte[] b = Files.readAllBytes(file);
            if (b.length < 24) return 0;
            return (b[16] & 0xff) << 24 | (b[17] & 0xff) << 16 | (b[18] & 0xff) << 8 | (b[19] & 0xff);
        } catch (IOException e) {
            return 0;
        }
    }

    public boolean compress(CompressFormat format, int quality, OutputStream out) {
        if (failing) throw new IllegalStateException("sim: the picture cannot be compressed");
        if (format != CompressFormat.PNG || quality != 100) return false;
        try {
            out.write(Files.readAllBytes(file));
            return true;
        } catch (IOException e) {
            return false;
        }
    }
}

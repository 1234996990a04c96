# The media feed program: run on the phone as the shell user through
#   CLASSPATH=/data/local/tmp/vorn-media.dex app_process /system/bin vorn.MediaFeed
# it prints one JSON line describing the phone's most relevant media session
# and leaves that session's album art as a PNG file beside itself.
#
# Written in smali, the Dalvik assembly language, because the smali assembler
# is the DEX producer this build has (see README). Every register's use is
# noted where it is set; "p" registers are the parameters.
#
# Hidden platform interfaces (the service manager, the session manager and
# the session controllers) are reached by reflection, so the program needs no
# permission and no platform library at build time; public types
# (MediaMetadata, PlaybackState, Bitmap, ComponentName, Log) are called
# directly. Needs Android 10 (API level 29) or later.

.class public final Lvorn/MediaFeed;
.super Ljava/lang/Object;
.source "MediaFeed.smali"


# Prints the line of read(), or {"ok":0} when read() fails, then ends the
# process with exit status 0 whatever happened.
.method public static main([Ljava/lang/String;)V
    .locals 4

    :try_read_start
    invoke-static {}, Lvorn/MediaFeed;->read()Ljava/lang/String;
    move-result-object v0
    :try_read_end
    .catchall {:try_read_start .. :try_read_end} :read_failed

    :print
    sget-object v1, Ljava/lang/System;->out:Ljava/io/PrintStream;
    invoke-virtual {v1, v0}, Ljava/io/PrintStream;->println(Ljava/lang/String;)V
    invoke-virtual {v1}, Ljava/io/PrintStream;->flush()V
    const/4 v1, 0
    invoke-static {v1}, Ljava/lang/System;->exit(I)V
    return-void

    :read_failed
    move-exception v1
    :try_log_start
    const-string v2, "MediaFeed"
    const-string v3, "read failed"
    invoke-static {v2, v3, v1}, Landroid/util/Log;->e(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Throwable;)I
    :try_log_end
    .catchall {:try_log_start .. :try_log_end} :logged
    :logged
    const-string v0, "{\"ok\":0}"
    goto :print
.end method


# The line: {"ok":0} when the session service or its interface cannot be
# reached, {"ok":1,"none":1} when no session is active, else the chosen
# session's figures.
.method static read()Ljava/lang/String;
    .locals 16

    # v0: the "media_session" binder from the service manager
    const-string v0, "android.os.ServiceManager"
    invoke-static {v0}, Ljava/lang/Class;->forName(Ljava/lang/String;)Ljava/lang/Class;
    move-result-object v0
    const-string v1, "getService"
    const-class v2, Ljava/lang/String;
    filled-new-array {v2}, [Ljava/lang/Class;
    move-result-object v2
    invoke-virtual {v0, v1, v2}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v0
    const-string v1, "media_session"
    filled-new-array {v1}, [Ljava/lang/Object;
    move-result-object v1
    const/4 v2, 0
    invoke-virtual {v0, v2, v1}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    if-eqz v0, :unreachable

    # v0: the session manager interface
    invoke-static {v0}, Lvorn/MediaFeed;->asInterface(Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    if-eqz v0, :unreachable

    # v4: its first public method named getSessions (v1 the methods, v2 their
    # count, v3 the index)
    invoke-virtual {v0}, Ljava/lang/Object;->getClass()Ljava/lang/Class;
    move-result-object v1
    invoke-virtual {v1}, Ljava/lang/Class;->getMethods()[Ljava/lang/reflect/Method;
    move-result-object v1
    array-length v2, v1
    const/4 v3, 0
    :find_method
    if-ge v3, v2, :unreachable
    aget-object v4, v1, v3
    invoke-virtual {v4}, Ljava/lang/reflect/Method;->getName()Ljava/lang/String;
    move-result-object v5
    const-string v6, "getSessions"
    invoke-virtual {v6, v5}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v5
    if-nez v5, :have_method
    add-int/lit8 v3, v3, 1
    goto :find_method

    # v1: the active session tokens
    :have_method
    invoke-static {v4, v0}, Lvorn/MediaFeed;->sessions(Ljava/lang/reflect/Method;Ljava/lang/Object;)Ljava/util/List;
    move-result-object v1
    if-eqz v1, :none
    invoke-interface {v1}, Ljava/util/List;->size()I
    move-result v2

    # The best session: v4 its controller, v5 its playback state, v6 its
    # metadata, v7 its score; v3 the index into the tokens.
    const/4 v3, 0
    const/4 v4, 0
    const/4 v5, 0
    const/4 v6, 0
    const/4 v7, -1
    :next_token
    if-ge v3, v2, :chosen
    invoke-interface {v1, v3}, Ljava/util/List;->get(I)Ljava/lang/Object;
    move-result-object v8
    add-int/lit8 v3, v3, 1
    invoke-static {v8}, Lvorn/MediaFeed;->controller(Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v8
    if-eqz v8, :next_token
    const-string v9, "getPlaybackState"
    invoke-static {v8, v9}, Lvorn/MediaFeed;->call(Ljava/lang/Object;Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v9
    check-cast v9, Landroid/media/session/PlaybackState;
    const-string v10, "getMetadata"
    invoke-static {v8, v10}, Lvorn/MediaFeed;->call(Ljava/lang/Object;Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v10
    check-cast v10, Landroid/media/MediaMetadata;
    invoke-static {v9, v10}, Lvorn/MediaFeed;->score(Landroid/media/session/PlaybackState;Landroid/media/MediaMetadata;)I
    move-result v11
    # The first session is taken whatever its score; a later one only with a
    # strictly higher score, so the earliest of equals wins.
    if-eqz v4, :take
    if-le v11, v7, :next_token
    :take
    move-object v4, v8
    move-object v5, v9
    move-object v6, v10
    move v7, v11
    goto :next_token

    :chosen
    if-eqz v4, :none

    # v0: the line being written
    new-instance v0, Ljava/lang/StringBuilder;
    const-string v1, "{\"ok\":1"
    invoke-direct {v0, v1}, Ljava/lang/StringBuilder;-><init>(Ljava/lang/String;)V

    const-string v1, "getPackageName"
    invoke-static {v4, v1}, Lvorn/MediaFeed;->call(Ljava/lang/Object;Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v1
    if-nez v1, :have_package
    const-string v1, ""
    :have_package
    invoke-static {v1}, Ljava/lang/String;->valueOf(Ljava/lang/Object;)Ljava/lang/String;
    move-result-object v1
    const-string v2, "pkg"
    invoke-static {v0, v2, v1}, Lvorn/MediaFeed;->field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V

    const-string v1, "android.media.metadata.TITLE"
    invoke-static {v6, v1}, Lvorn/MediaFeed;->text(Landroid/media/MediaMetadata;Ljava/lang/String;)Ljava/lang/String;
    move-result-object v1
    const-string v2, "title"
    invoke-static {v0, v2, v1}, Lvorn/MediaFeed;->field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V

    const-string v1, "android.media.metadata.ARTIST"
    invoke-static {v6, v1}, Lvorn/MediaFeed;->text(Landroid/media/MediaMetadata;Ljava/lang/String;)Ljava/lang/String;
    move-result-object v1
    invoke-virtual {v1}, Ljava/lang/String;->isEmpty()Z
    move-result v2
    if-eqz v2, :have_artist
    const-string v1, "android.media.metadata.ALBUM_ARTIST"
    invoke-static {v6, v1}, Lvorn/MediaFeed;->text(Landroid/media/MediaMetadata;Ljava/lang/String;)Ljava/lang/String;
    move-result-object v1
    :have_artist
    const-string v2, "artist"
    invoke-static {v0, v2, v1}, Lvorn/MediaFeed;->field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V

    const-string v1, "android.media.metadata.ALBUM"
    invoke-static {v6, v1}, Lvorn/MediaFeed;->text(Landroid/media/MediaMetadata;Ljava/lang/String;)Ljava/lang/String;
    move-result-object v1
    const-string v2, "album"
    invoke-static {v0, v2, v1}, Lvorn/MediaFeed;->field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V

    # v8-v9: the duration, 0 without metadata
    const-wide/16 v8, 0
    if-eqz v6, :have_duration
    const-string v1, "android.media.metadata.DURATION"
    invoke-virtual {v6, v1}, Landroid/media/MediaMetadata;->getLong(Ljava/lang/String;)J
    move-result-wide v8
    :have_duration
    const-string v1, "dur"
    invoke-static {v0, v1, v8, v9}, Lvorn/MediaFeed;->count(Ljava/lang/StringBuilder;Ljava/lang/String;J)V

    # From the playback state, all 0 without one: v10-v11 the position, v12
    # the speed, v13 the state, v14-v15 the action mask.
    const-wide/16 v10, 0
    const/4 v12, 0
    const/4 v13, 0
    const-wide/16 v14, 0
    if-eqz v5, :have_state
    invoke-virtual {v5}, Landroid/media/session/PlaybackState;->getPosition()J
    move-result-wide v10
    invoke-virtual {v5}, Landroid/media/session/PlaybackState;->getPlaybackSpeed()F
    move-result v12
    invoke-virtual {v5}, Landroid/media/session/PlaybackState;->getState()I
    move-result v13
    invoke-virtual {v5}, Landroid/media/session/PlaybackState;->getActions()J
    move-result-wide v14
    :have_state
    const-string v1, "pos"
    invoke-static {v0, v1, v10, v11}, Lvorn/MediaFeed;->count(Ljava/lang/StringBuilder;Ljava/lang/String;J)V
    const-string v1, ",\"spd\":"
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v0, v12}, Ljava/lang/StringBuilder;->append(F)Ljava/lang/StringBuilder;

    # playing: state 3
    const/4 v1, 0
    const/4 v2, 3
    if-ne v13, v2, :have_playing
    const/4 v1, 1
    :have_playing
    const-string v2, "playing"
    invoke-static {v0, v2, v1}, Lvorn/MediaFeed;->flag(Ljava/lang/StringBuilder;Ljava/lang/String;I)V

    # seek: action bit 256 (seek to); speed: bit 0x400000 (set playback
    # speed). Both sit in the mask's low word.
    long-to-int v3, v14
    and-int/lit16 v1, v3, 0x100
    const-string v2, "seek"
    invoke-static {v0, v2, v1}, Lvorn/MediaFeed;->flag(Ljava/lang/StringBuilder;Ljava/lang/String;I)V
    const v1, 0x400000
    and-int/2addr v1, v3
    const-string v2, "speed"
    invoke-static {v0, v2, v1}, Lvorn/MediaFeed;->flag(Ljava/lang/StringBuilder;Ljava/lang/String;I)V

    # v1: the lyric, v2: its line at the position
    invoke-static {v6}, Lvorn/MediaFeed;->lyric(Landroid/media/MediaMetadata;)Ljava/lang/String;
    move-result-object v1
    invoke-static {v1, v10, v11}, Lvorn/MediaFeed;->currentLine(Ljava/lang/String;J)Ljava/lang/String;
    move-result-object v2
    const-string v3, "line"
    invoke-static {v0, v3, v2}, Lvorn/MediaFeed;->field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V
    const-string v3, "lyric"
    invoke-static {v0, v3, v1}, Lvorn/MediaFeed;->field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V

    # v1: the album art bitmap, v2: the digest of its PNG, v3: its width
    const/4 v1, 0
    if-eqz v6, :no_art
    const-string v2, "android.media.metadata.ALBUM_ART"
    invoke-virtual {v6, v2}, Landroid/media/MediaMetadata;->getBitmap(Ljava/lang/String;)Landroid/graphics/Bitmap;
    move-result-object v1
    if-nez v1, :have_art
    const-string v2, "android.media.metadata.ART"
    invoke-virtual {v6, v2}, Landroid/media/MediaMetadata;->getBitmap(Ljava/lang/String;)Landroid/graphics/Bitmap;
    move-result-object v1
    if-eqz v1, :no_art
    :have_art
    invoke-static {v1}, Lvorn/MediaFeed;->writeArt(Landroid/graphics/Bitmap;)Ljava/lang/String;
    move-result-object v2
    invoke-virtual {v1}, Landroid/graphics/Bitmap;->getWidth()I
    move-result v3
    goto :art_known
    :no_art
    const-string v2, ""
    const/4 v3, 0
    :art_known
    const-string v1, "art"
    invoke-static {v0, v1, v2}, Lvorn/MediaFeed;->field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V
    const-string v1, ",\"artw\":"
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v0, v3}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    const/16 v1, 0x7d
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(C)Ljava/lang/StringBuilder;
    invoke-virtual {v0}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v0
    return-object v0

    :none
    const-string v0, "{\"ok\":1,\"none\":1}"
    return-object v0

    :unreachable
    const-string v0, "{\"ok\":0}"
    return-object v0
.end method


# The session manager interface behind the binder, through the static
# asInterface of its stub class, whose name differs between platform
# versions; a class that is missing or fails is passed over. Null when
# neither gives one.
.method static asInterface(Ljava/lang/Object;)Ljava/lang/Object;
    .locals 6

    # v0: the stub class names, v1: the index
    const-string v0, "android.media.session.ISessionManager$Stub"
    const-string v1, "android.media.session.IMediaSessionManager$Stub"
    filled-new-array {v0, v1}, [Ljava/lang/String;
    move-result-object v0
    const/4 v1, 0
    :next_stub
    array-length v2, v0
    if-ge v1, v2, :nothing
    aget-object v2, v0, v1
    add-int/lit8 v1, v1, 1
    :try_start
    invoke-static {v2}, Ljava/lang/Class;->forName(Ljava/lang/String;)Ljava/lang/Class;
    move-result-object v2
    const-string v3, "asInterface"
    const-class v4, Landroid/os/IBinder;
    filled-new-array {v4}, [Ljava/lang/Class;
    move-result-object v4
    invoke-virtual {v2, v3, v4}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v2
    filled-new-array {p0}, [Ljava/lang/Object;
    move-result-object v3
    const/4 v4, 0
    invoke-virtual {v2, v4, v3}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v2
    :try_end
    .catchall {:try_start .. :try_end} :next_stub
    if-eqz v2, :next_stub
    return-object v2

    :nothing
    const/4 v0, 0
    return-object v0
.end method


# Calls getSessions on the interface, its parameters filled by type: a
# ComponentName gets this program's component in the shell package, an int
# the owner user 0, anything else null.
.method static sessions(Ljava/lang/reflect/Method;Ljava/lang/Object;)Ljava/util/List;
    .locals 8

    invoke-static {p0}, Lvorn/MediaFeed;->reach(Ljava/lang/reflect/AccessibleObject;)V

    # v0: the parameter types, v1: their count, v2: the arguments, v3: the index
    invoke-virtual {p0}, Ljava/lang/reflect/Method;->getParameterTypes()[Ljava/lang/Class;
    move-result-object v0
    array-length v1, v0
    new-array v2, v1, [Ljava/lang/Object;
    const/4 v3, 0
    :next_parameter
    if-ge v3, v1, :filled
    aget-object v4, v0, v3
    const-class v5, Landroid/content/ComponentName;
    if-ne v4, v5, :not_component
    new-instance v5, Landroid/content/ComponentName;
    const-string v6, "com.android.shell"
    const-string v7, "vorn.MediaFeed"
    invoke-direct {v5, v6, v7}, Landroid/content/ComponentName;-><init>(Ljava/lang/String;Ljava/lang/String;)V
    aput-object v5, v2, v3
    goto :parameter_done
    :not_component
    sget-object v5, Ljava/lang/Integer;->TYPE:Ljava/lang/Class;
    if-ne v4, v5, :parameter_done
    const/4 v5, 0
    invoke-static {v5}, Ljava/lang/Integer;->valueOf(I)Ljava/lang/Integer;
    move-result-object v5
    aput-object v5, v2, v3
    :parameter_done
    add-int/lit8 v3, v3, 1
    goto :next_parameter

    :filled
    invoke-virtual {p0, p1, v2}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    check-cast v0, Ljava/util/List;
    return-object v0
.end method


# A session token's controller: its private field mBinder. Null when the
# token has no such field or it cannot be read.
.method static controller(Ljava/lang/Object;)Ljava/lang/Object;
    .locals 2

    :try_start
    invoke-virtual {p0}, Ljava/lang/Object;->getClass()Ljava/lang/Class;
    move-result-object v0
    const-string v1, "mBinder"
    invoke-virtual {v0, v1}, Ljava/lang/Class;->getDeclaredField(Ljava/lang/String;)Ljava/lang/reflect/Field;
    move-result-object v0
    const/4 v1, 1
    invoke-virtual {v0, v1}, Ljava/lang/reflect/Field;->setAccessible(Z)V
    invoke-virtual {v0, p0}, Ljava/lang/reflect/Field;->get(Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    :try_end
    .catchall {:try_start .. :try_end} :failed
    return-object v0

    :failed
    const/4 v0, 0
    return-object v0
.end method


# The result of the named method without arguments on the target, null when
# the call fails.
.method static call(Ljava/lang/Object;Ljava/lang/String;)Ljava/lang/Object;
    .locals 3

    :try_start
    invoke-virtual {p0}, Ljava/lang/Object;->getClass()Ljava/lang/Class;
    move-result-object v0
    const/4 v1, 0
    new-array v2, v1, [Ljava/lang/Class;
    invoke-virtual {v0, p1, v2}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v0
    invoke-static {v0}, Lvorn/MediaFeed;->reach(Ljava/lang/reflect/AccessibleObject;)V
    new-array v2, v1, [Ljava/lang/Object;
    invoke-virtual {v0, p0, v2}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    :try_end
    .catchall {:try_start .. :try_end} :failed
    return-object v0

    :failed
    const/4 v0, 0
    return-object v0
.end method


# Makes a reflected member callable although its class is not public (the
# binder proxies are private classes); where that is refused the call is
# tried as it is.
.method static reach(Ljava/lang/reflect/AccessibleObject;)V
    .locals 1

    :try_start
    const/4 v0, 1
    invoke-virtual {p0, v0}, Ljava/lang/reflect/AccessibleObject;->setAccessible(Z)V
    :try_end
    .catchall {:try_start .. :try_end} :done
    :done
    return-void
.end method


# How relevant a session is: 4 when playing, 2 more with a title, 1 more when
# paused.
.method static score(Landroid/media/session/PlaybackState;Landroid/media/MediaMetadata;)I
    .locals 3

    # v0: the state, 0 without one; v1: the score
    const/4 v0, 0
    if-eqz p0, :have_state
    invoke-virtual {p0}, Landroid/media/session/PlaybackState;->getState()I
    move-result v0
    :have_state
    const/4 v1, 0
    const/4 v2, 3
    if-ne v0, v2, :not_playing
    add-int/lit8 v1, v1, 4
    :not_playing
    const-string v2, "android.media.metadata.TITLE"
    invoke-static {p1, v2}, Lvorn/MediaFeed;->text(Landroid/media/MediaMetadata;Ljava/lang/String;)Ljava/lang/String;
    move-result-object v2
    invoke-virtual {v2}, Ljava/lang/String;->isEmpty()Z
    move-result v2
    if-nez v2, :untitled
    add-int/lit8 v1, v1, 2
    :untitled
    const/4 v2, 2
    if-ne v0, v2, :not_paused
    add-int/lit8 v1, v1, 1
    :not_paused
    return v1
.end method


# A metadata text trimmed of surrounding white space; empty when the
# metadata or the value is missing.
.method static text(Landroid/media/MediaMetadata;Ljava/lang/String;)Ljava/lang/String;
    .locals 1

    if-eqz p0, :empty
    invoke-virtual {p0, p1}, Landroid/media/MediaMetadata;->getText(Ljava/lang/String;)Ljava/lang/CharSequence;
    move-result-object v0
    if-eqz v0, :empty
    invoke-virtual {v0}, Ljava/lang/Object;->toString()Ljava/lang/String;
    move-result-object v0
    invoke-virtual {v0}, Ljava/lang/String;->trim()Ljava/lang/String;
    move-result-object v0
    return-object v0

    :empty
    const-string v0, ""
    return-object v0
.end method


# The lyric: the first of the lyric keys, in this order, whose text is
# neither empty nor "--" (player apps publish lyrics under keys of their own).
.method static lyric(Landroid/media/MediaMetadata;)Ljava/lang/String;
    .locals 5

    const-string v0, "hicar.media.metadata.LYRICS"
    const-string v1, "ucar.media.metadata.LYRICS_WHOLE"
    const-string v2, "ucar.media.metadata.LYRICS_LINE"
    const-string v3, "vivomusicmix.extra.key.lyric"
    const-string v4, "android.media.metadata.LYRICS"
    filled-new-array {v0, v1, v2, v3, v4}, [Ljava/lang/String;
    move-result-object v0

    # v1: the index
    const/4 v1, 0
    :next_key
    array-length v2, v0
    if-ge v1, v2, :none
    aget-object v2, v0, v1
    add-int/lit8 v1, v1, 1
    invoke-static {p0, v2}, Lvorn/MediaFeed;->text(Landroid/media/MediaMetadata;Ljava/lang/String;)Ljava/lang/String;
    move-result-object v2
    invoke-virtual {v2}, Ljava/lang/String;->isEmpty()Z
    move-result v3
    if-nez v3, :next_key
    const-string v3, "--"
    invoke-virtual {v3, v2}, Ljava/lang/String;->equals(Ljava/lang/Object;)Z
    move-result v3
    if-nez v3, :next_key
    return-object v2

    :none
    const-string v0, ""
    return-object v0
.end method


# The lyric line at a position (ms). Plain text (no "[") is the whole text
# on one line. In a timed lyric the line is the text of the last time-stamped
# line at or before the position; before the first stamp it is the first
# line with text (tags such as [ti:...] have none).
.method static currentLine(Ljava/lang/String;J)Ljava/lang/String;
    .locals 14

    invoke-virtual {p0}, Ljava/lang/String;->isEmpty()Z
    move-result v0
    if-nez v0, :nothing
    const/16 v0, 0x5b
    invoke-virtual {p0, v0}, Ljava/lang/String;->indexOf(I)I
    move-result v0
    if-gez v0, :timed
    invoke-static {p0}, Lvorn/MediaFeed;->oneLine(Ljava/lang/String;)Ljava/lang/String;
    move-result-object v0
    return-object v0

    # v0: the lines, v1: their count, v2: the index, v3: the current line
    # (null while none), v4: the opening line (null while none), v5: 1 while
    # the stamps are at or before the position
    :timed
    const-string v0, "\n"
    invoke-virtual {p0, v0}, Ljava/lang/String;->split(Ljava/lang/String;)[Ljava/lang/String;
    move-result-object v0
    array-length v1, v0
    const/4 v2, 0
    const/4 v3, 0
    const/4 v4, 0
    const/4 v5, 1
    :next_line
    if-ge v2, v1, :scanned
    # v6: the line, v7: its first "]", v8: the text after it
    aget-object v6, v0, v2
    add-int/lit8 v2, v2, 1
    invoke-virtual {v6}, Ljava/lang/String;->trim()Ljava/lang/String;
    move-result-object v6
    const-string v7, "["
    invoke-virtual {v6, v7}, Ljava/lang/String;->startsWith(Ljava/lang/String;)Z
    move-result v7
    if-eqz v7, :next_line
    const/16 v7, 0x5d
    invoke-virtual {v6, v7}, Ljava/lang/String;->indexOf(I)I
    move-result v7
    if-ltz v7, :next_line
    add-int/lit8 v8, v7, 1
    invoke-virtual {v6, v8}, Ljava/lang/String;->substring(I)Ljava/lang/String;
    move-result-object v8
    invoke-virtual {v8}, Ljava/lang/String;->trim()Ljava/lang/String;
    move-result-object v8
    if-nez v4, :opening_known
    invoke-virtual {v8}, Ljava/lang/String;->isEmpty()Z
    move-result v9
    if-nez v9, :opening_known
    move-object v4, v8
    :opening_known
    if-eqz v5, :past_position
    # v9-v10: the line's stamp
    const/4 v9, 1
    invoke-virtual {v6, v9, v7}, Ljava/lang/String;->substring(II)Ljava/lang/String;
    move-result-object v9
    invoke-static {v9}, Lvorn/MediaFeed;->stamp(Ljava/lang/String;)J
    move-result-wide v9
    const-wide/16 v11, 0
    cmp-long v13, v9, v11
    if-ltz v13, :next_line
    cmp-long v13, v9, p1
    if-gtz v13, :stamp_after
    move-object v3, v8
    goto :next_line
    :stamp_after
    const/4 v5, 0
    :past_position
    # Past the position only the opening line is still looked for.
    if-eqz v4, :next_line

    :scanned
    if-eqz v3, :before_first
    return-object v3
    :before_first
    if-eqz v4, :nothing
    return-object v4

    :nothing
    const-string v0, ""
    return-object v0
.end method


# Plain lyric text on one line: line breaks become spaces, then trimmed and
# cut to 120 UTF-16 code units, never between the two halves of a pair.
.method static oneLine(Ljava/lang/String;)Ljava/lang/String;
    .locals 4

    const/16 v1, 0xa
    const/16 v2, 0x20
    invoke-virtual {p0, v1, v2}, Ljava/lang/String;->replace(CC)Ljava/lang/String;
    move-result-object v0
    const/16 v1, 0xd
    invoke-virtual {v0, v1, v2}, Ljava/lang/String;->replace(CC)Ljava/lang/String;
    move-result-object v0
    invoke-virtual {v0}, Ljava/lang/String;->trim()Ljava/lang/String;
    move-result-object v0

    # v2: where to cut
    invoke-virtual {v0}, Ljava/lang/String;->length()I
    move-result v1
    const/16 v2, 0x78
    if-le v1, v2, :short
    add-int/lit8 v3, v2, -0x1
    invoke-virtual {v0, v3}, Ljava/lang/String;->charAt(I)C
    move-result v3
    invoke-static {v3}, Ljava/lang/Character;->isHighSurrogate(C)Z
    move-result v3
    if-eqz v3, :cut
    add-int/lit8 v2, v2, -0x1
    :cut
    const/4 v3, 0
    invoke-virtual {v0, v3, v2}, Ljava/lang/String;->substring(II)Ljava/lang/String;
    move-result-object v0
    :short
    return-object v0
.end method


# A lyric time stamp "minutes:seconds" in whole milliseconds, cut toward
# zero: 01:02.50 is 62500. No ":" or a part that is not a number gives -1.
.method static stamp(Ljava/lang/String;)J
    .locals 7

    const/16 v0, 0x3a
    invoke-virtual {p0, v0}, Ljava/lang/String;->indexOf(I)I
    move-result v0
    if-ltz v0, :unreadable

    # v1-v2: the minutes, v3-v4: the seconds
    :try_start
    const/4 v1, 0
    invoke-virtual {p0, v1, v0}, Ljava/lang/String;->substring(II)Ljava/lang/String;
    move-result-object v1
    invoke-virtual {v1}, Ljava/lang/String;->trim()Ljava/lang/String;
    move-result-object v1
    invoke-static {v1}, Ljava/lang/Long;->parseLong(Ljava/lang/String;)J
    move-result-wide v1
    add-int/lit8 v0, v0, 1
    invoke-virtual {p0, v0}, Ljava/lang/String;->substring(I)Ljava/lang/String;
    move-result-object v3
    invoke-virtual {v3}, Ljava/lang/String;->trim()Ljava/lang/String;
    move-result-object v3
    invoke-static {v3}, Ljava/lang/Double;->parseDouble(Ljava/lang/String;)D
    move-result-wide v3
    :try_end
    .catch Ljava/lang/NumberFormatException; {:try_start .. :try_end} :unreadable

    # "NaN" and "Infinity" parse but are no numbers of seconds.
    invoke-static {v3, v4}, Ljava/lang/Double;->isNaN(D)Z
    move-result v0
    if-nez v0, :unreadable
    invoke-static {v3, v4}, Ljava/lang/Double;->isInfinite(D)Z
    move-result v0
    if-nez v0, :unreadable

    long-to-double v1, v1
    const-wide v5, 60000.0
    mul-double/2addr v1, v5
    const-wide v5, 1000.0
    mul-double/2addr v3, v5
    add-double/2addr v1, v3
    double-to-long v1, v1
    return-wide v1

    :unreadable
    const-wide/16 v0, -0x1
    return-wide v0
.end method


# Compresses the art to PNG at quality 100, stores it at the art path and
# gives the MD5 digest of the PNG in lower-case hexadecimal; the empty text
# when anything fails.
.method static writeArt(Landroid/graphics/Bitmap;)Ljava/lang/String;
    .locals 4

    :try_start
    # v0: the PNG bytes
    new-instance v0, Ljava/io/ByteArrayOutputStream;
    const/high16 v1, 0x10000
    invoke-direct {v0, v1}, Ljava/io/ByteArrayOutputStream;-><init>(I)V
    sget-object v1, Landroid/graphics/Bitmap$CompressFormat;->PNG:Landroid/graphics/Bitmap$CompressFormat;
    const/16 v2, 0x64
    invoke-virtual {p0, v1, v2, v0}, Landroid/graphics/Bitmap;->compress(Landroid/graphics/Bitmap$CompressFormat;ILjava/io/OutputStream;)Z
    move-result v1
    if-eqz v1, :failed
    invoke-virtual {v0}, Ljava/io/ByteArrayOutputStream;->toByteArray()[B
    move-result-object v0

    # v1: the digest
    const-string v1, "MD5"
    invoke-static {v1}, Ljava/security/MessageDigest;->getInstance(Ljava/lang/String;)Ljava/security/MessageDigest;
    move-result-object v1
    invoke-virtual {v1, v0}, Ljava/security/MessageDigest;->digest([B)[B
    move-result-object v1
    invoke-static {v1}, Lvorn/MediaFeed;->hex([B)Ljava/lang/String;
    move-result-object v1

    invoke-static {v0}, Lvorn/MediaFeed;->store([B)Z
    move-result v2
    if-eqz v2, :failed
    :try_end
    .catchall {:try_start .. :try_end} :failed
    return-object v1

    :failed
    const-string v0, ""
    return-object v0
.end method


# Replaces the art file with the bytes: written beside it and moved over it,
# so a reader never sees half a picture. False when that fails.
.method static store([B)Z
    .locals 6

    # v0: the file written beside the art file, v1: its stream (both null
    # until they exist), v2: the art file, v5: its folder
    const/4 v0, 0
    const/4 v1, 0
    new-instance v2, Ljava/io/File;
    const-string v3, "/data/local/tmp/vorn-media-art.png"
    invoke-direct {v2, v3}, Ljava/io/File;-><init>(Ljava/lang/String;)V
    :try_start
    const-string v3, "vorn-media-art"
    const-string v4, ".part"
    invoke-virtual {v2}, Ljava/io/File;->getParentFile()Ljava/io/File;
    move-result-object v5
    invoke-static {v3, v4, v5}, Ljava/io/File;->createTempFile(Ljava/lang/String;Ljava/lang/String;Ljava/io/File;)Ljava/io/File;
    move-result-object v0
    new-instance v3, Ljava/io/FileOutputStream;
    invoke-direct {v3, v0}, Ljava/io/FileOutputStream;-><init>(Ljava/io/File;)V
    move-object v1, v3
    invoke-virtual {v1, p0}, Ljava/io/FileOutputStream;->write([B)V
    invoke-virtual {v1}, Ljava/io/FileOutputStream;->close()V
    const/4 v1, 0
    invoke-virtual {v0, v2}, Ljava/io/File;->renameTo(Ljava/io/File;)Z
    move-result v3
    if-eqz v3, :failed
    :try_end
    .catchall {:try_start .. :try_end} :failed
    const/4 v0, 1
    return v0

    :failed
    :try_clean_start
    if-eqz v1, :closed
    invoke-virtual {v1}, Ljava/io/FileOutputStream;->close()V
    :closed
    if-eqz v0, :cleaned
    invoke-virtual {v0}, Ljava/io/File;->delete()Z
    :try_clean_end
    .catchall {:try_clean_start .. :try_clean_end} :cleaned
    :cleaned
    const/4 v0, 0
    return v0
.end method


# Bytes as lower-case hexadecimal, two digits each.
.method static hex([B)Ljava/lang/String;
    .locals 5

    new-instance v0, Ljava/lang/StringBuilder;
    invoke-direct {v0}, Ljava/lang/StringBuilder;-><init>()V
    array-length v1, p0
    const/4 v2, 0
    :next_byte
    if-ge v2, v1, :done
    aget-byte v3, p0, v2
    add-int/lit8 v2, v2, 1
    and-int/lit16 v3, v3, 0xff
    or-int/lit16 v3, v3, 0x100
    invoke-static {v3}, Ljava/lang/Integer;->toHexString(I)Ljava/lang/String;
    move-result-object v3
    const/4 v4, 1
    invoke-virtual {v3, v4}, Ljava/lang/String;->substring(I)Ljava/lang/String;
    move-result-object v3
    invoke-virtual {v0, v3}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    goto :next_byte
    :done
    invoke-virtual {v0}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v0
    return-object v0
.end method


# Appends ,"key":"value" with the value escaped.
.method static field(Ljava/lang/StringBuilder;Ljava/lang/String;Ljava/lang/String;)V
    .locals 1

    const-string v0, ",\""
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {p0, p1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const-string v0, "\":\""
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-static {p2}, Lvorn/MediaFeed;->escape(Ljava/lang/String;)Ljava/lang/String;
    move-result-object v0
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const/16 v0, 0x22
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(C)Ljava/lang/StringBuilder;
    return-void
.end method


# Appends ,"key":n with n no less than 0.
.method static count(Ljava/lang/StringBuilder;Ljava/lang/String;J)V
    .locals 3

    const-string v0, ",\""
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {p0, p1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const-string v0, "\":"
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const-wide/16 v0, 0
    cmp-long v2, p2, v0
    if-gez v2, :positive
    move-wide p2, v0
    :positive
    invoke-virtual {p0, p2, p3}, Ljava/lang/StringBuilder;->append(J)Ljava/lang/StringBuilder;
    return-void
.end method


# Appends ,"key":1 when the value is not 0, else ,"key":0.
.method static flag(Ljava/lang/StringBuilder;Ljava/lang/String;I)V
    .locals 1

    const-string v0, ",\""
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {p0, p1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const-string v0, "\":"
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    const/4 v0, 0
    if-eqz p2, :put
    const/4 v0, 1
    :put
    invoke-virtual {p0, v0}, Ljava/lang/StringBuilder;->append(I)Ljava/lang/StringBuilder;
    return-void
.end method


# Text for a JSON string: backslash, double quote, carriage return, line
# feed and tab escaped, any other character below U+0020 a space, the rest
# unchanged.
.method static escape(Ljava/lang/String;)Ljava/lang/String;
    .locals 5

    # v0: the escaped text, v1: the length, v2: the index, v3: the character,
    # v4: its replacement
    new-instance v0, Ljava/lang/StringBuilder;
    invoke-virtual {p0}, Ljava/lang/String;->length()I
    move-result v1
    invoke-direct {v0, v1}, Ljava/lang/StringBuilder;-><init>(I)V
    const/4 v2, 0
    :next_char
    if-ge v2, v1, :done
    invoke-virtual {p0, v2}, Ljava/lang/String;->charAt(I)C
    move-result v3
    add-int/lit8 v2, v2, 1

    const/16 v4, 0x5c
    if-ne v3, v4, :not_backslash
    const-string v4, "\\\\"
    goto :replaced
    :not_backslash
    const/16 v4, 0x22
    if-ne v3, v4, :not_quote
    const-string v4, "\\\""
    goto :replaced
    :not_quote
    const/16 v4, 0xd
    if-ne v3, v4, :not_return
    const-string v4, "\\r"
    goto :replaced
    :not_return
    const/16 v4, 0xa
    if-ne v3, v4, :not_feed
    const-string v4, "\\n"
    goto :replaced
    :not_feed
    const/16 v4, 0x9
    if-ne v3, v4, :not_tab
    const-string v4, "\\t"
    goto :replaced
    :not_tab
    const/16 v4, 0x20
    if-ge v3, v4, :plain
    const-string v4, " "
    goto :replaced
    :plain
    invoke-virtual {v0, v3}, Ljava/lang/StringBuilder;->append(C)Ljava/lang/StringBuilder;
    goto :next_char
    :replaced
    invoke-virtual {v0, v4}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    goto :next_char

    :done
    invoke-virtual {v0}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v0
    return-object v0
.end method

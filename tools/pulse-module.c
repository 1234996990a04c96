/* pulse-module: loads or unloads one module of the sound server.
 *
 *   pulse-module load NAME ARGUMENTS   prints the new module's number
 *   pulse-module unload NUMBER
 *
 * Exit status 0 on success; otherwise 1 with the reason on standard error.
 * Built by vorn-client at first use against the installed client library. */
#include <pulse/pulseaudio.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pa_mainloop *loop;
static const char *verb, *name, *arguments;
static uint32_t number;
static int status = 1, finished = 0;

static void done(int code) {
    if (finished) return;
    finished = 1;
    status = code;
    pa_mainloop_quit(loop, code);
}

static void loaded(pa_context *c, uint32_t index, void *unused) {
    (void)unused;
    if (index == PA_INVALID_INDEX) {
        fprintf(stderr, "%s\n", pa_strerror(pa_context_errno(c)));
        done(1);
        return;
    }
    printf("%u\n", index);
    done(0);
}

static void unloaded(pa_context *c, int success, void *unused) {
    (void)unused;
    if (!success) {
        fprintf(stderr, "%s\n", pa_strerror(pa_context_errno(c)));
        done(1);
        return;
    }
    done(0);
}

static void state_changed(pa_context *c, void *unused) {
    (void)unused;
    pa_operation *op = NULL;
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            if (strcmp(verb, "load") == 0)
                op = pa_context_load_module(c, name, arguments, loaded, NULL);
            else
                op = pa_context_unload_module(c, number, unloaded, NULL);
            if (op) pa_operation_unref(op);
            else done(1);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (finished) break;
            fprintf(stderr, "%s\n", pa_strerror(pa_context_errno(c)));
            done(1);
            break;
        default:
            break;
    }
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "load") == 0) {
        verb = argv[1];
        name = argv[2];
        arguments = argv[3];
    } else if (argc == 3 && strcmp(argv[1], "unload") == 0) {
        char *end = NULL;
        errno = 0;
        unsigned long v = strtoul(argv[2], &end, 10);
        if (errno || !end || *end || v > 0xffffffffUL) {
            fprintf(stderr, "not a module number: %s\n", argv[2]);
            return 2;
        }
        verb = argv[1];
        number = (uint32_t)v;
    } else {
        fprintf(stderr, "usage: pulse-module load NAME ARGUMENTS | unload NUMBER\n");
        return 2;
    }
    /* A server that never answers must not keep the caller waiting. */
    alarm(10);
    loop = pa_mainloop_new();
    pa_context *c = pa_context_new(pa_mainloop_get_api(loop), "android-vorn");
    pa_context_set_state_callback(c, state_changed, NULL);
    if (pa_context_connect(c, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) {
        if (!finished) fprintf(stderr, "%s\n", pa_strerror(pa_context_errno(c)));
        return 1;
    }
    int ret = 0;
    pa_mainloop_run(loop, &ret);
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(loop);
    fflush(stdout);
    return status;
}

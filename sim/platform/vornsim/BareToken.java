package vornsim;

// A session token without the controller field.
public final class BareToken {}

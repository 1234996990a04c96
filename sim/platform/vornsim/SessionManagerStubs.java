package vornsim;

// What the two stub classes' asInterface give: the knob "stub" is "old" when
// only the older class name resolves, "none" when neither does (both throw)
// and "null" when both answer null.
public final class SessionManagerStubs {
    private SessionManagerStubs() {}

    public static Object forName(String name) {
        String stub = Phone.get("stub", "new");
        if (stub.equals("null")) return null;
        if (stub.equals("none") || (stub.equals("old") && name.equals("ISessionManager")))
            throw new UnsupportedOperationException("sim: no " + name);
        return new SessionManager();
    }
}

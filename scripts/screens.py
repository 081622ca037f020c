#!/usr/bin/env python3
"""Screenshots of Qelvara's windows, taken through the test driver.

Run by scripts/screens.sh under Xvfb. Starts a home site and a gateway on
loopback, two clients with the test driver, logs both in, opens a chat, and
grabs the windows named on the command line (default: all in DEFAULT) into
docs/screens/NAME.png. The board (luyan) is opened from the first client's
log-in window before it logs in; find-user (Form15) from the user menu
(Form2) of the main window's grid once the chat is open; the chat history
(history) and the network check (netcheck) with their keys from the main
window after the chat.
"""
import json, os, socket, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QV_BUILD", os.path.join(ROOT, "build"))
OUT = os.path.join(ROOT, "docs", "screens")
HOME, HOME_PORT, GW = "127.0.0.1", 18181, "127.0.0.21"
DEFAULT = ["ALogin", "luyan", "Form6", "Form1", "Form15"]
USERS = [("D0001", "111111", "小明", "127.0.0.22"), ("D0002", "222222", "小红", "127.0.0.23")]


class Driver:
    def __init__(self, path):
        for _ in range(200):
            try:
                self.s = socket.socket(socket.AF_UNIX)
                self.s.connect(path)
                break
            except OSError:
                time.sleep(0.1)
        self.f, self.n = self.s.makefile("rwb"), 0

    def call(self, cmd, **args):
        self.n += 1
        args.update(cmd=cmd, id=self.n)
        self.f.write((json.dumps(args, ensure_ascii=False) + "\n").encode())
        self.f.flush()
        while True:
            r = json.loads(self.f.readline())
            if r.get("id") == self.n:
                return r

    def wait(self, **cond):
        return self.call("wait_for", timeout=20, **cond).get("met")


def shoot_board(d, acct, pw, other):
    """The board as a logged-in user leaving a line for another."""
    for box, text in (("IDname", acct), ("IDpassWord", pw)):
        d.call("set_text", path="ALogin/" + box, text=text)
    d.call("click", path="ALogin/command3")
    if not d.wait(path="luyan", visible=True, enabled=True):
        print("screens: the board did not open", file=sys.stderr)
        return
    d.wait(path="luyan/Text2", text=acct)
    d.call("set_text", path="luyan/Text1", text=other)
    d.call("set_text", path="luyan/Text3", text="明天下午三点在一号网吧见，带上你的新卡片。")
    time.sleep(0.5)
    d.call("grab", path="luyan", file=os.path.join(OUT, "luyan.png"))
    d.call("click", path="luyan/Command3")
    d.wait(path="ALogin", enabled=True)


def shoot_find(d, row):
    """Find-user, opened from the user menu of a row in the main window's grid."""
    d.call("choose_row", path="Form1/GLIST1", row=row)
    d.wait(path="Form2", visible=True)
    d.call("click", path="Form2/Command9")
    if not d.wait(path="Form15", visible=True):
        print("screens: find-user did not open", file=sys.stderr)
        return
    d.call("set_text", path="Form15/IDname", text=USERS[1][0])
    time.sleep(0.5)
    d.call("grab", path="Form15", file=os.path.join(OUT, "Form15.png"))
    d.call("click", path="Form15/Command2")


def shoot_history(d):
    """The chat history, opened with Ctrl+H from the main window's input box."""
    d.call("click", path="Form1/T_Send")
    d.call("key", path="Form1/T_Send", key="Ctrl+H")
    if not d.wait(window="history"):
        print("screens: the history did not open", file=sys.stderr)
        return
    d.call("choose_row", path="history/partners", row=0)
    d.call("set_text", path="history/search", text="你好")
    time.sleep(0.5)
    d.call("grab", path="history", file=os.path.join(OUT, "history.png"))
    d.call("close", path="history")


def shoot_netcheck(d):
    """The network check, opened with Ctrl+J, once every line has its result."""
    d.call("click", path="Form1/T_Send")
    d.call("key", path="Form1/T_Send", key="Ctrl+J")
    if not d.wait(window="netcheck") or not d.wait(path="netcheck/state", text="检测完了。"):
        print("screens: the network check did not finish", file=sys.stderr)
        return
    time.sleep(0.5)
    d.call("grab", path="netcheck", file=os.path.join(OUT, "netcheck.png"))
    d.call("close", path="netcheck")


def start(args, log):
    return subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)


def main(names):
    work = tempfile.mkdtemp(prefix="qv-screens-")
    procs = []
    try:
        hs = [os.path.join(BUILD, "servers", "qelvara-homesite"), "--db", os.path.join(work, "home.db")]
        subprocess.run(hs + ["admin", "add-station", "S0001", "一号网吧", GW, "北京"], check=True, capture_output=True)
        for acct, pw, name, _ in USERS:
            subprocess.run(hs + ["admin", "add-user", acct, pw, name], check=True, capture_output=True)
        log = open(os.path.join(work, "servers.log"), "w")
        procs.append(start(hs + ["--listen", f"{HOME}:{HOME_PORT}"], log))
        procs.append(start([os.path.join(BUILD, "servers", "qelvara-gateway"), "--listen", f"{GW}:8687",
                            "--store", os.path.join(work, "gw.sqlite")], log))
        time.sleep(1)
        drivers = []
        for i, (acct, pw, name, ip) in enumerate(USERS):
            folder = os.path.join(work, acct)
            subprocess.run([os.path.join(BUILD, "qelvara"), "--setup", folder, "--loopback", ip,
                            "--home", f"{HOME}:{HOME_PORT}", "--probe", HOME], check=True, capture_output=True)
            sock = os.path.join(work, acct + ".sock")
            procs.append(start([os.path.join(BUILD, "qelvara"), "--folder", folder, "--driver", sock],
                               open(os.path.join(work, acct + ".log"), "w")))
            d = Driver(sock)
            d.wait(window="ALogin")
            if i == 0 and "ALogin" in names:
                d.call("set_text", path="ALogin/IDname", text=acct)
                d.call("set_text", path="ALogin/txtUserName", text=name)
                d.call("grab", path="ALogin", file=os.path.join(OUT, "ALogin.png"))
            if i == 0 and "luyan" in names:
                shoot_board(d, acct, pw, USERS[1][0])
            for box, text in (("IDname", acct), ("IDpassWord", pw), ("txtUserName", name)):
                d.call("set_text", path="ALogin/" + box, text=text)
            d.call("click", path="ALogin/cmdOK")
            d.wait(box="编缉个人信息")
            d.call("answer", button="No")
            d.wait(window="Form6")
            d.wait(path="Form6/GLIST1", rows=1)
            if i == 0 and "Form6" in names:
                time.sleep(0.5)
                d.call("grab", path="Form6", file=os.path.join(OUT, "Form6.png"))
            d.call("auto", on=True)
            d.call("choose_row", path="Form6/GLIST1", row=0, double=True)
            d.wait(window="Form1")
            drivers.append(d)
        a, b = drivers
        # D0001 starts a chat with D0002 from the station's users.
        for _ in range(50):
            cells = a.call("get", path="Form1/GLIST1").get("cells", [])
            rows = [r for r, c in enumerate(cells) if len(c) > 2 and c[2].strip() == USERS[1][0]]
            if rows:
                break
            time.sleep(0.3)
        a.call("choose_row", path="Form1/GLIST1", row=rows[0])
        a.wait(path="Form2", visible=True)
        a.call("click", path="Form2/Command1")
        time.sleep(2)
        a.call("set_text", path="Form1/T_Send", text="你好，小红！")
        a.call("key", path="Form1/T_Send", key="Enter")
        time.sleep(1)
        b.call("set_text", path="Form1/T_Send", text="你好，小明。")
        b.call("key", path="Form1/T_Send", key="Enter")
        time.sleep(1)
        if "Form15" in names:
            shoot_find(a, rows[0])
        if "history" in names:
            shoot_history(a)
        if "netcheck" in names:
            shoot_netcheck(a)
        for name in names:
            if name not in ("ALogin", "luyan", "Form6", "Form15", "history", "netcheck"):
                r = a.call("grab", path=name, file=os.path.join(OUT, name + ".png"))
                if not r.get("ok"):
                    print("screens:", name, r.get("error"), file=sys.stderr)
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait()
    print("screens: written to", OUT)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    main(sys.argv[1:] or DEFAULT)

#!/usr/bin/env python3
"""CPU time korvel spends at rest, with one and with three documents open, beside the bare
WebKitGTK browser (bench/bare_webview) showing the same editor page at rest, in one run.

Builds korvel and bench/bare_webview as startup_bench.py does. For each count of documents, korvel
opens that many copies of the example document (signed in to the stand-in cloud service) and
is left alone once its first editor page is ready and a settling time has passed; then its own
process's CPU time (user + system, /proc/<pid>/stat) is read over --seconds. The bare web view
runs as many windows' worth of the same page (one bare_webview each) and is read the same way.
Prints each side's CPU seconds a minute and korvel's excess over the bare engine (the aim:
within 0.2 s a minute).

Run it under a display (xvfb-run -a bench/rest_cpu_bench.py), or without DISPLAY and it starts
one Xvfb for the whole run.
"""
import argparse, json, os, selectors, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_bench as sb  # noqa: E402

ticks = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    """User and system time of one process (all its threads), in seconds."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def started(command, env, ready, count, program):
    """Starts `command` in a session bus of its own; returns the session and the program's pid once
    `ready(line)` has held `count` times."""
    child = subprocess.Popen(['dbus-run-session', '--'] + command, env=env, start_new_session=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen, deadline, rest = 0, time.monotonic() + 3 * sb.timeout, b''
    selector = selectors.DefaultSelector()
    selector.register(child.stdout, selectors.EVENT_READ)
    while seen < count:
        if not selector.select(max(deadline - time.monotonic(), 0)):
            sb.stop(child, sb.tree(child.pid))
            raise RuntimeError('%s: not ready after %d s' % (program, 3 * sb.timeout))
        data = os.read(child.stdout.fileno(), 65536)
        if not data:
            raise RuntimeError('%s ended before it was ready' % program)
        *lines, rest = (rest + data).split(b'\n')
        seen += sum(1 for line in lines if ready(line.decode(errors='replace')))
    selector.close()
    # What it writes from now on is read by nobody: it goes nowhere rather than filling the pipe.
    drain = subprocess.Popen(['cat'], stdin=child.stdout, stdout=subprocess.DEVNULL)
    top = [p for p in sb.tree(child.pid) if sb.name(p) == program[:15]]
    if not top:
        raise RuntimeError('%s is not among the session\'s processes' % program)
    return child, drain, top[0]


def at_rest(sessions, settle, seconds):
    """CPU seconds a minute of the given programs summed, read over `seconds` after `settle`."""
    time.sleep(settle)
    before = sum(cpu_seconds(pid) for _, _, pid in sessions)
    time.sleep(seconds)
    after = sum(cpu_seconds(pid) for _, _, pid in sessions)
    return (after - before) * 60 / seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default=os.path.join(sb.root, 'build-rel'))
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--settle', type=float, default=30)
    args = parser.parse_args()
    if not os.path.isdir(sb.server_modules):
        sys.exit('rest_cpu_bench: run scripts/setup first (resources/Server/node_modules is missing)')
    korvel, bare = sb.build(args.build)
    sb.become_subreaper()
    work = tempfile.mkdtemp(prefix='korvel-rest-cpu-bench-')
    xvfb = None
    standin = subprocess.Popen(['node', os.path.join(sb.root, 'tools', 'cloud-standin', 'server.js'), '0'],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    sb.keep.add(standin.pid)
    rows = []
    try:
        port = json.loads(standin.stdout.readline())['port']
        if not os.environ.get('DISPLAY'):
            xvfb, display = sb.start_display()
            sb.keep.add(xvfb.pid)
            os.environ['DISPLAY'] = display
        page = 'file://' + os.path.join(sb.root, 'resources', 'Ostrel', 'index.html')
        for count in (1, 3):
            env, document = sb.korvel_env(work, port)
            documents = [document]
            for i in range(1, count):
                copy = os.path.join(env['HOME'], 'Copy %d.korvelx' % i)
                shutil.copyfile(document, copy)
                documents.append(copy)
            # Once the first page is ready; the others are by the end of the settling time.
            session = started([korvel] + documents, env, lambda line: 'Editor page ready' in line, 1, 'korvel')
            try:
                mine = at_rest([session], args.settle, args.seconds)
            finally:
                sb.stop(session[0], sb.tree(session[0].pid))
                session[1].wait()
                shutil.rmtree(env['HOME'], ignore_errors=True)
            bare_sessions = []
            try:
                for _ in range(count):
                    env = sb.fresh_home(work)
                    bare_sessions.append(started([bare, page], env, lambda line: line.startswith('ready '), 1,
                                                 'bare_webview'))
                peer = at_rest(bare_sessions, args.settle, args.seconds)
            finally:
                for child, drain, _ in bare_sessions:
                    sb.stop(child, sb.tree(child.pid))
                    drain.wait()
            rows.append((count, mine, peer))
        print('CPU time at rest of the program\'s own process, over %.0f s after %.0f s of settling '
              '(1-min load %.2f now)' % (args.seconds, args.settle, os.getloadavg()[0]))
        for count, mine, peer in rows:
            print('  %d document%s: korvel %.3f s/min, bare_webview ×%d %.3f s/min, excess %+.3f s/min' %
                  (count, '' if count == 1 else 's', mine, count, peer, mine - peer))
    finally:
        sb.finish(standin, xvfb, work)


if __name__ == '__main__':
    main()

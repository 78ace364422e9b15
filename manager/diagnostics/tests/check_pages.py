#!/usr/bin/env python3
"""Loads every installed page in headless chromium with a stand-in channel
script that records the slots called and the script errors, clicks every
control, and checks that no error occurred and each control called a slot."""
import html, json, os, re, shutil, subprocess, sys, tempfile

STAND_IN = r"""
(function () {
    window.__calls = []; window.__errors = [];
    window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });
    var signal = function () { return { connect: function (f) { (window.__slots = window.__slots || []).push(f); } }; };
    var t = { connectedNotify: signal(), beamOraPresent: signal() };
    ['starttrace','stoptrace','emergencyStopTrace','startcamera','stopcamera','startVCDCapture','stopVCDCapture',
     'saveStatusFiles','installationCalibration','setupCalibration','userCalibration','refreshCamera','nav',
     'toggleVisLaser','checkMenu'].forEach(function (n) { t[n] = function () { window.__calls.push(n + '(' + [].slice.call(arguments).join(',') + ')'); }; });
    window.tirnel = t;
    window.whenTirnel = function (f) { f(t); };
    var d = {};
    ['Exit','LaunchExternal','LaunchCalibration'].forEach(function (n) { d[n] = function () { window.__calls.push(n + '(' + [].slice.call(arguments).join(',') + ')'); }; });
    window.dosguide = d;
    window.whenDosguide = function (f) { f(d); };
    window.addEventListener('load', function () {
        (window.__slots || []).forEach(function (f) { f(true); });
        var controls = document.querySelectorAll('[onclick]');
        var silent = [];
        controls.forEach(function (c) { var before = window.__calls.length; c.click(); if (window.__calls.length == before) silent.push(c.id || c.tagName); });
        var out = document.createElement('pre'); out.id = '__report';
        out.textContent = JSON.stringify({calls: window.__calls, errors: window.__errors, silent: silent, controls: controls.length});
        document.body.appendChild(out);
    });
})();
"""

def main(content, chromium):
    failures = 0
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "en")
        shutil.copytree(content, tree)
        with open(os.path.join(tree, "js", "channel.js"), "w") as f:
            f.write(STAND_IN)
        pages = sorted(os.path.relpath(os.path.join(folder, name), tree)
                       for folder, _, names in os.walk(tree) for name in names if name.endswith(".html"))
        for page in pages:
            dom = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom",
                                  "--user-data-dir=" + os.path.join(work, "profile"), "file://" + os.path.join(tree, page)],
                                 capture_output=True, text=True, timeout=60,
                                 env=dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_CACHE_HOME=work)).stdout
            m = re.search(r'<pre id="__report">(.*?)</pre>', dom, re.S)
            if not m:
                print("FAIL", page, "no report"); failures += 1; continue
            report = json.loads(html.unescape(m.group(1)))
            ok = not report["errors"] and not report["silent"]
            print("ok  " if ok else "FAIL", page, report)
            failures += not ok
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures

if __name__ == "__main__":
    sys.exit(1 if main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "chromium") else 0)

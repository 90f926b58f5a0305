"""The module's types: the extension's stubs and the package's own
annotations against the module as it is, and a typed caller under
mypy --strict."""

import os
import subprocess
import sys

import g729a


def test_the_types_match_the_module_and_serve_a_strict_caller(tmp_path, sample_path):
    """stubtest checks the extension's stubs and the package's annotations
    against the module as it is; mypy --strict checks a typed caller, which
    then runs."""
    site = os.path.dirname(os.path.dirname(g729a.__file__))
    assert os.path.exists(os.path.join(site, "g729a", "py.typed"))
    here = os.path.dirname(__file__)
    env = dict(os.environ, MYPYPATH=site, PYTHONPATH=site)
    checks = [[sys.executable, "-m", "mypy.stubtest", "--allowlist",
               os.path.join(here, "..", "stubtest-allowlist"), "g729a"],
              [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
               os.path.join(here, "typed_example.py")],
              [sys.executable, os.path.join(here, "typed_example.py"), sample_path("en-female-hello")]]
    for command in checks:
        done = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr

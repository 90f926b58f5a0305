"""Where `cmake --install` puts the package g729a for this interpreter under
an install prefix, decided by the interpreter's own sysconfig so that it
imports the package from there:

  /usr                    the scheme deb_system (Debian's python3 packages)
  /usr/local              posix_local with base /usr (Debian's scheme for
                          the local administrator; base /usr/local would give
                          /usr/local/local/...)
  the user base           posix_user (site.getuserbase(), normally ~/.local)
  any other prefix        posix_prefix with that prefix as base

A scheme the interpreter lacks (deb_system and posix_local are Debian's)
gives way to posix_prefix. Prints three lines: the folder relative to the
prefix, the scheme, and "searched" or "not searched" by the interpreter
(sys.path with the user site, as an interpreter without PYTHONPATH sees it).

Usage: python3 site_dir.py PREFIX
"""

import os
import site
import sys
import sysconfig


def scheme_for(prefix):
    """The sysconfig scheme and its base for a prefix."""
    schemes = sysconfig.get_scheme_names()
    if prefix == "/usr" and "deb_system" in schemes:
        return "deb_system", "/usr"
    if prefix == "/usr/local" and "posix_local" in schemes:
        return "posix_local", "/usr"
    if prefix == os.path.normpath(site.getuserbase()):
        return "posix_user", prefix
    return "posix_prefix", prefix


def main():
    prefix = os.path.normpath(os.path.abspath(sys.argv[1]))
    scheme, base = scheme_for(prefix)
    folder = sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base, "userbase": base})
    from_environment = {os.path.normpath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p}
    searched = os.path.normpath(folder) in {os.path.normpath(p) for p in sys.path} - from_environment or (
        scheme == "posix_user" and site.ENABLE_USER_SITE is not False)
    print(os.path.relpath(folder, prefix))
    print(scheme)
    print("searched" if searched else "not searched")


if __name__ == "__main__":
    main()

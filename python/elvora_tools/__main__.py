"""The ``elvora-tools`` console script (also ``python -m elvora_tools``)."""

import _signal as signal  # the C module: `signal` imports `enum`, a large share of start-up
import os
import sys

# C0 controls but newline and tab, DEL and the C1 controls: a server-supplied
# text inside an error message must not drive the user's terminal.
_CONTROLS = {c: "\ufffd" for c in [*range(0x00, 0x20), *range(0x7F, 0xA0)] if c not in (0x09, 0x0A)}


def _program_argv():
    argv = list(sys.argv)
    if argv and os.path.basename(argv[0]) == "__main__.py":
        argv[0] = "elvora-tools"  # python -m elvora_tools
    return argv


def main():
    # Python turns Ctrl+C into KeyboardInterrupt, which native code never
    # sees; the default action ends a running command like any other tool.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    from elvora_tools.core import run_cli

    try:
        run_cli(_program_argv())
    except RuntimeError as error:
        try:
            sys.stderr.write("Error: %s\n" % str(error).translate(_CONTROLS))
            sys.stderr.flush()
        except (OSError, ValueError):
            pass  # standard error is gone; the exit status still tells
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

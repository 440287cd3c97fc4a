"""`elvora-tools mcp` as a subprocess spoken to line by line, for the tests
that check the exact bytes on the wire."""

import json
import queue
import signal
import subprocess
import threading


class McpProcess:
    """The server on pipes. Lines of standard output are collected by a thread,
    so a missing reply fails with a timeout instead of hanging the test."""

    def __init__(self, program, env, *args):
        self.proc = subprocess.Popen([program, "mcp", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line)
        self._lines.put(None)

    def send_raw(self, data: bytes):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(json.dumps(message, separators=(",", ":")).encode("utf-8") + b"\n")

    def line(self, timeout=30):
        """The next line of standard output, with its newline; None at its end."""
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no line from the server within %s s" % timeout) from None

    def reply(self, timeout=30):
        line = self.line(timeout)
        assert line is not None and line.endswith(b"\n"), line
        return json.loads(line)

    def handshake(self):
        self.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "wire-test", "version": "0"}}})
        first = self.reply()
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
        return first

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def finish(self, timeout=30):
        """Closes standard input and waits: (exit status, the rest of standard
        output, standard error)."""
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        status = self.proc.wait(timeout=timeout)
        self._reader.join(timeout)
        rest = []
        while (line := self._lines.get_nowait()) is not None:
            rest.append(line)
        return status, b"".join(rest), self.proc.stderr.read().decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

"""A full-screen program's way with its terminal, as some have it: it sets
the terminal's modes at its start and after each continue, and when the
terminal stops it for that from behind (SIGTTOU) it stops itself with
SIGSTOP instead. A stop (SIGTSTP) puts back the modes it found first. A
terminal call that fails ends it with status 1, saying so, as such
programs do.

It prints "ready" once its modes are set, "resumed" after each continue
and "key K" for each key K; "q" ends it with status 7.
"""
import os
import signal
import sys
import termios


def say(text):
    os.write(1, (text + "\r\n").encode())


def set_modes(modes):
    try:
        termios.tcsetattr(0, termios.TCSADRAIN, modes)
    except termios.error as e:
        say("failed tty set: " + e.args[1])
        sys.exit(1)


found = termios.tcgetattr(0)
keys = termios.tcgetattr(0)
keys[3] &= ~(termios.ICANON | termios.ECHO)
keys[6][termios.VMIN] = 1
keys[6][termios.VTIME] = 0


def on_stop(*_):
    set_modes(found)
    os.kill(os.getpid(), signal.SIGSTOP)
    set_modes(keys)
    say("resumed")


signal.signal(signal.SIGTTOU, lambda *_: os.kill(os.getpid(), signal.SIGSTOP))
signal.signal(signal.SIGTSTP, on_stop)
set_modes(keys)
say("ready")
while True:
    key = os.read(0, 1)
    if key == b"q":
        set_modes(found)
        sys.exit(7)
    say("key " + key.decode(errors="replace"))

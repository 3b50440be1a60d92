"""The second local user the file and signal tests act as: user 65534,
reached through setpriv, which only root can do."""
import os
import subprocess

OTHER_ID = 65534
OTHER = ["setpriv", f"--reuid={OTHER_ID}", f"--regid={OTHER_ID}", "--clear-groups"]


def can_act_as_other():
    """True when this process can run commands as the second user."""
    if os.geteuid() != 0:
        return False
    try:
        return subprocess.run(OTHER + ["true"], capture_output=True).returncode == 0
    except OSError:
        return False

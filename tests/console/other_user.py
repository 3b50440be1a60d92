"""The second local user the file and signal tests act as: user 65534,
reached through setpriv, which only root can do."""
import os
import shutil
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


def program_for(kel, uid, root):
    """The program [kel] as the user [uid] can run it (None: this user): a
    copy in [root] where that user cannot reach the build's."""
    if uid is None or subprocess.run(OTHER + ["test", "-x", kel]).returncode == 0:
        return kel
    copy = os.path.join(root, "kel")
    if not os.path.exists(copy):
        shutil.copy(kel, copy)
        os.chmod(copy, 0o755)
    return copy

"""A stand-in for `ssh HOST -- COMMAND...` in the labgrid tests: joins the command's words with
spaces and hands the line to a shell, as ssh hands it to the remote user's shell."""

import os
import sys

words = sys.argv[2:]
if words and words[0] == "--":
    words = words[1:]
os.execvp("sh", ["sh", "-c", " ".join(words)])

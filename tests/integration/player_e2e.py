#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Real players against the stand-in's media profile (media_server.py).

    player_e2e.py --lcjelly PATH CASE

Media files are made with ffmpeg in a temporary directory: an MP4 whose index
(moov) sits at the end, so the player must seek to it; a Matroska file; a
FLAC file; a few seconds each. What ffprobe decodes from the local file is
the reference. Each case checks, for the player it drives, that it decoded
the same frames and samples over HTTP, that every request the server saw
carried the Authorization header and no token in any other form, and that
no player's argument list or environment held the token. The subtitles case
serves a Matroska file with a subtitle track of its own and two SubRip files
beside it (one default, one forced) and reads mpv's track list over its JSON
IPC. Every process runs under a time limit. Exit status 0 when the case
passed.

The cases live by concern in modules of their own; this script runs one:

    player_mpv      mpv and subtitles: lcjelly play with mpv
    player_recipes  ffprobe, ffplay and gstreamer: the host guide's recipes
    player_safety   safety: lcjelly play's own guarantees

and player_fixture holds what they share.
"""

import sys

import player_mpv
import player_recipes
import player_safety
from e2e_cases import cases_of, run_case
from player_fixture import Case

CASES = cases_of(player_mpv, player_recipes, player_safety)


def main():
    return run_case(CASES, Case, "lcjelly-players-")


if __name__ == "__main__":
    sys.exit(main())

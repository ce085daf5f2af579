# SPDX-License-Identifier: MIT
"""Server profiles: the whole job (validate, the top level, a view, a folder
below it, a stream) against stand-ins that behave like Jellyfin 10.8, 10.10,
10.11 (legacy authorisation on, its default), 12.0 (legacy authorisation
off) and like an Emby-family server, signed in and with an API key; and the
shelves on each of them. The stand-ins guard the stream address, so the
address must let a player in on its own, as one that cannot send the header
uses it."""

import json
import re

from e2e_cases import Failure, check
from lcjelly_fixture import Server, saved, token_settings

PROFILE_KEY = "Pr0file-key-0123"


def fetch_bare(url):
    """GET url with no header of ours at all: (status, body)."""
    import urllib.error
    import urllib.request
    try:
        with urllib.request.urlopen(url, timeout=10) as f:
            return f.status, f.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def whole_job(c, profile, version, numeric_ids=False, user_views=True, big=20):
    with Server("--profile", profile, "--api-key", PROFILE_KEY, "--big", str(big)) as srv:
        kf = c.secret_file("key", PROFILE_KEY + "\n")
        # Two saved logins to the same server: the second ends the first only
        # if they share a device id.
        c.run("login", *c.login(srv), "--name", "other")
        out, _, _ = c.run("login", *c.login(srv))
        check(out == f"Signed in as alice on Stand-in Media ({version}); saved as default\n", out)
        sessions = (("sign-in", c.login(srv)),
                    ("API key", ["--server", srv.url(), "--api-key-file", kf]),
                    ("saved login", []))
        for who, creds in sessions:
            def ls(*folder):
                out, _, _ = c.run("ls", "--json", *folder, *creds)
                return json.loads(out)["items"]
            try:
                out, _, _ = c.run("validate", "--json", *creds)
                check(json.loads(out)["ServerVersion"] == version, out)
                views = {it["name"]: it for it in ls()}
                check(sorted(views) == ["Big", "Movies", "Music", "Shows"], views)
                if numeric_ids:
                    check(all(re.fullmatch(r"\d{1,20}", it["id"]) for it in views.values()), views)
                movies = ls(views["Movies"]["id"])
                check(len(movies) == 30 and movies[0]["name"] == "Feature 00", movies[:2])
                series = ls(views["Shows"]["id"])
                seasons = ls(series[0]["id"])
                check([it["name"] for it in seasons] == ["Season 1", "Season 2"], seasons)
                episodes = ls(seasons[0]["id"])
                check(len(episodes) == 5, episodes)
                if big > 500:
                    # A full first page with its total, then pages of 5000.
                    clips = ls(views["Big"]["id"])
                    check([it["name"] for it in clips] == [f"Clip {i:06d}" for i in range(big)],
                          [it["name"] for it in clips[:3]])
                    check(len({it["id"] for it in clips}) == big, "ids repeat")
                    asked = [re.search(r"StartIndex=(\d+)&Limit=(\d+)", e["path"]).groups()
                             for e in srv.get("/_test/log") if "StartIndex=" in e["path"]]
                    want = [(str(s), str(n)) for s, n in [(0, 500)] + [(s, 5000) for s in
                                                                        range(500, big, 5000)]]
                    check(asked[-len(want):] == want, asked[-len(want):])
                out, _, _ = c.run("stream", "--json", "-", *creds, stdin=json.dumps(movies[0]))
                ans = json.loads(out)
                check(ans["url"].startswith(f"{srv.url()}/videos/{movies[0]['id']}/stream?static=true"
                                            f"&MediaSourceId={movies[0]['id']}&"), ans)
                check(ans["size"] == movies[0]["size"] and ans["name"] == "Feature 00", ans)
                status, _ = fetch_bare(ans["url"])
                check(status == 200, f"the stream address alone got HTTP {status}")
                if not creds:
                    token = saved(c)["APIKey"]
                    out, _, _ = c.run("play", "--dry-run", movies[0]["id"])
                    check("run: " in out and token not in out and "***" in out, out)
            except Failure as f:
                raise Failure(f"{profile}, {who}: {f}")
        check(srv.stats()["routes"].get("stream") == 3, srv.stats())
        c.run("ls", "--login", "other")
        # Signing out revokes the token at the server.
        old = token_settings(c, saved(c), "old.json")
        c.run("logout")
        c.run("ls", "--settings", old, expect=11)
        c.run("logout", "other")
        if not user_views:
            log = srv.get("/_test/log")
            check(any(re.fullmatch(r"/Users/[0-9a-f]+/Views", e["path"]) for e in log),
                  "the user's views were never asked at /Users/{id}/Views")


def case_shelves(c):
    """@resume, @next-up and @latest against every profile: listed as the
    stand-in holds them, paths through them, the refusals."""
    shelves = {"@resume": ["Feature 07", "S01E03", "Feature 21"],
               "@next-up": ["S01E03", "S02E01"],
               "@latest": ["Feature 29", "Feature 28", "Album 2", "S02E05", "Feature 27"]}
    for profile in ("default", "10.8", "10.10", "10.11", "12.0", "emby"):
        with Server("--profile", profile, "--api-key", PROFILE_KEY) as srv:
            try:
                c.run("login", *c.login(srv))
                for word, names in shelves.items():
                    out, _, _ = c.run("ls", "--json", word)
                    check([it["name"] for it in json.loads(out)["items"]] == names, out)
                    out, _, _ = c.run("ls", word)
                    check(all(n in out for n in names), out)
                # A password's session has the shelves too.
                out, _, _ = c.run("ls", "--json", "@next-up", *c.login(srv))
                check([it["name"] for it in json.loads(out)["items"]] == shelves["@next-up"], out)
                out, err, _ = c.run("play", "--dry-run", "--verbose", "@resume/Feature 07")
                check("run: " in out and "@resume/Feature 07 is id " in err, (out, err))
                out, _, _ = c.run("stream", "--json", "@next-up/s02e01")
                check(json.loads(out)["name"] == "S02E01", out)
                out, _, _ = c.run("ls", "--json", "@latest/Album 2/")
                check(len(json.loads(out)["items"]) == 8, out)
                _, err, _ = c.run("ls", "@resume/Nope", expect=12)
                check(err == "lcjelly: no entry named Nope in @resume/\n", err)
                _, err, _ = c.run("stream", "@latest", expect=12)
                check("@latest is a shelf, not an entry" in err, err)
                # A view could be called so: path: makes it a name.
                _, err, _ = c.run("ls", "path:@resume", expect=12)
                check("no entry named @resume at the top level" in err, err)
                # Refused before any request.
                n = srv.stats()["requests"]
                for args in (["tree", "@resume"], ["tree", "@latest/"],
                             ["search", "--in", "@next-up", "x"]):
                    _, err, _ = c.run(*args, expect=2)
                    check("is a shelf" in err, err)
                check(srv.stats()["requests"] == n, "a refused shelf asked the server")
                # An API key has no user, so no shelves.
                kf = c.secret_file("key", PROFILE_KEY + "\n")
                _, err, _ = c.run("ls", "@resume", "--server", srv.url(), "--api-key-file", kf,
                                  expect=16)
                check(err == "lcjelly: shelves belong to a user: sign in (lcjelly login)\n", err)
                c.run("logout")
            except Failure as f:
                raise Failure(f"{profile}: {f}")


def case_profile_10_8(c):
    whole_job(c, "10.8", "10.8.13", user_views=False)


def case_profile_10_10(c):
    whole_job(c, "10.10", "10.10.7")


def case_profile_10_11(c):
    whole_job(c, "10.11", "10.11.11")


def case_profile_12_0(c):
    whole_job(c, "12.0", "12.0.0")


def case_profile_emby(c):
    whole_job(c, "emby", "3.5.2.0", numeric_ids=True, user_views=False, big=6000)

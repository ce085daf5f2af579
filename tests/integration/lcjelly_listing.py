# SPDX-License-Identifier: MIT
"""Listing with lcjelly: ls of the top level and of a folder ten thousand
items long, tree, stream's answer for a player, an id that is not there,
paths of names with each rule the tool applies, and search."""

import json
import re

from e2e_cases import check
from lcjelly_fixture import Server


def case_list_paged(c):
    with Server("--big", "10000") as srv:
        views = c.views(srv)
        check(sorted(views) == ["Big", "Movies", "Music", "Shows"], views)
        before = srv.stats()
        out, _, _ = c.run("ls", "--json", views["Big"]["id"], *c.login(srv))
        items = json.loads(out)["items"]
        check(len(items) == 10000, len(items))
        names = [it["name"] for it in items]
        check(names == [f"Clip {i:06d}" for i in range(10000)], names[:3])
        check(items[0]["size"] == 1_000_000 and items[0]["container"] == "mp4", items[0])
        st = srv.stats()
        pages = st["routes"]["page"] - before["routes"].get("page", 0)
        check(pages == 3, f"{pages} page requests for 10000 items")
        asked = [re.search(r"StartIndex=(\d+)&Limit=(\d+)", e["path"]).groups()
                 for e in srv.get("/_test/log") if "StartIndex=" in e["path"]]
        check(asked == [("0", "500"), ("500", "5000"), ("5500", "5000")], asked)
        # One process, one connection: login, lookup and every page reuse it.
        check(st["connections"] - before["connections"] <= 2, st)
        # The human table of the top level.
        out, _, _ = c.run("ls", *c.login(srv))
        lines = out.splitlines()
        check(lines[0].split() == ["NAME", "KIND", "YEAR", "SIZE", "ID"], lines[0])
        check(any(line.startswith("Movies/") for line in lines), out)
        check(lines[-1] == "4 entries: 4 folders, 0 files", lines[-1])


def case_tree(c):
    with Server("--big", "50") as srv:
        out, err, _ = c.run("tree", *c.login(srv))
        check(out.splitlines()[-1] == "15 folders, 126 files, 33.5 GiB in all", out[-300:])
        check("    Season 1/" in out and "      S01E01  (2001, mp4," in out, out[:2000])
        check("walking" not in err, "no progress line when standard error is no terminal")
        shows = c.views(srv)["Shows"]["id"]
        out, _, _ = c.run("tree", "--json", shows, *c.login(srv))
        lines = [json.loads(l) for l in out.splitlines()]
        check(lines[0]["folder"] == shows and len(lines[0]["listing"]["items"]) == 3, lines[0])
        check(lines[-1] == {"summary": {"folders": 9, "files": 30, "size": 9_090_000_000}}, lines[-1])
        check(len(lines) == 1 + 9 + 1, len(lines))


def case_stream(c):
    with Server() as srv:
        movies = c.views(srv)["Movies"]["id"]
        out, _, _ = c.run("ls", "--json", movies, *c.login(srv))
        entry = json.loads(out)["items"][0]
        out, _, _ = c.run("stream", "--json", "-", *c.login(srv), stdin=json.dumps(entry))
        ans = json.loads(out)
        token = re.search(r'Token="([^"]+)"', ans["headers"]["Authorization"]).group(1)
        want = (f"{srv.url()}/videos/{entry['id']}/stream?static=true&MediaSourceId={entry['id']}"
                f"&api_key={token}&ApiKey={token}")
        check(ans["url"] == want, ans)
        check(ans["size"] == entry["size"] and ans["container"] == "mkv", ans)
        check(ans["name"] == "Feature 00" and ans["year"] == 1950, ans)
        out, _, _ = c.run("stream", entry["id"], *c.login(srv))
        check("Feature 00 (1950)" in out and "Authorization: MediaBrowser" in out, out)
        _, err, _ = c.run("stream", movies, *c.login(srv), expect=12)
        check("is a folder" in err, err)
        _, err, _ = c.run("stream", "-", "--server", srv.url(), "--user", "alice",
                          stdin=json.dumps(entry), expect=1)
        check("--password-file" in err, err)
        # A pipe that never ends is not read without bound.
        _, err, _ = c.run("stream", "-", *c.login(srv), stdin="x" * (2 << 20), expect=2)
        check("larger than 1 MiB" in err, err)


def case_not_found(c):
    with Server() as srv:
        _, err, _ = c.run("ls", "0" * 32, *c.login(srv), expect=12)
        check("does not exist" in err, err)
        # Without "id:" a text that is no id is a name.
        _, err, _ = c.run("ls", "id:not-an-id", *c.login(srv), expect=12)
        check("not a Jellyfin item id" in err, err)
        _, err, _ = c.run("ls", "not-an-id", *c.login(srv), expect=12)
        check(err == "lcjelly: no entry named not-an-id at the top level\n", err)


def stream_json(c, arg, login):
    """The stream answer of an ENTRY-OR-ID argument."""
    out, _, _ = c.run("stream", "--json", arg, *login)
    return json.loads(out)


def case_paths(c):
    """Paths of names, each level one listing, with each rule the tool applies."""
    with Server("--names") as srv:
        login = c.login(srv)
        views = c.views(srv)
        # ls of a path is the folder's listing: the table and the library's JSON.
        out, _, _ = c.run("ls", "Movies/", *login)
        lines = out.splitlines()
        check(lines[1].startswith("Feature 00  Movie  1950") and
              lines[-1].startswith("30 entries: 0 folders, 30 files"), out[:300] + out[-200:])
        by_id, _, _ = c.run("ls", "--json", views["Movies"]["id"], *login)
        by_path, _, _ = c.run("ls", "--json", "Movies", *login)
        check(by_path == by_id, "ls --json of a path is the library's listing of the folder")
        # stream and play --dry-run of a path, in another letter case too;
        # --verbose says the id and the cost; one listing a level.
        before = srv.stats()["routes"].get("page", 0)
        out, err, _ = c.run("stream", "Movies/Feature 07", "--verbose", *login)
        check("Name:       Feature 07 (1964)" in out, out)
        m = re.fullmatch(r"lcjelly: Movies/Feature 07 is id ([0-9a-f]{32}) "
                         r"\(2 listings, \d+ requests\)\n", err)
        check(m, err)
        check(srv.stats()["routes"]["page"] - before == 1, "the top level, then one page of Movies")
        feature = m.group(1)
        out, _, _ = c.run("play", "--dry-run", "movies/FEATURE 07", *login)
        check(f"/videos/{feature}/stream?static=true" in out and "run: " in out, out)
        check(stream_json(c, "MOVIES/feature 07 (1964)", login)["url"].split("?")[0] ==
              f"{srv.url()}/videos/{feature}/stream", "a path in another letter case, with its year")
        # The names that need each rule.
        cases = [("Names/Heat (1995)", "Heat", 1995), ("Names/heat (1986)", "Heat", 1986),
                 ("names/alien", "Alien", 1979), ("Names/Up", "Up", 2009), ("Names/UP", "UP", 1960),
                 ("Names/AC\\/DC: Live", "AC/DC: Live", 1992),
                 ("Names/Making Of\\/Behind/Part 1", "Part 1", None)]
        for arg, title, year in cases:
            ans = stream_json(c, arg, login)
            check((ans["name"], ans["year"]) == (title, year), (arg, ans))
        out, _, _ = c.run("ls", "path:Names/Making Of\\/Behind/", *login)
        check(out.startswith("NAME") and "Part 1" in out, out)
        # No match, and several: exit 12 with the candidates' kind, year and id.
        _, err, _ = c.run("stream", "Names/Nope", *login, expect=12)
        check(err == "lcjelly: no entry named Nope in Names/\n", err)
        _, err, _ = c.run("stream", "Nope/Heat", *login, expect=12)
        check(err == "lcjelly: no entry named Nope at the top level\n", err)
        for arg, name, years in [("Names/Heat", "Heat", ["1986", "1995"]),
                                 ("Names/Solaris", "Solaris", ["1972", "1972"]),
                                 ("Names/up", "up", ["1960", "2009"])]:
            _, err, _ = c.run("stream", arg, *login, expect=12)
            lines = err.splitlines()
            check(lines[0] == f'lcjelly: 2 entries named {name} in Names/ (name one as '
                  f'"Name (Year)" or id:ID):', err)
            rows = [l.split() for l in lines[1:]]
            check(sorted(r[-2] for r in rows) == years and all(r[-3] == "Movie" for r in rows) and
                  all(re.fullmatch(r"[0-9a-f]{32}", r[-1]) for r in rows), err)
            # Either id names its own entry.
            for r in rows:
                check(stream_json(c, r[-1], login)["year"] == int(r[-2]), r)
                check(stream_json(c, "id:" + r[-1], login)["year"] == int(r[-2]), r)
        _, err, _ = c.run("ls", "Movies/Feature 07", *login, expect=12)
        check(err == "lcjelly: Movies/Feature 07 is a file, not a folder\n", err)


def case_search(c):
    """search: the table with its IN column, a hit handed to stream, the
    library's JSON, the command line's own checks."""
    with Server("--names") as srv:
        login = c.login(srv)
        out, _, _ = c.run("search", "s01e01", "--kind", "episode", *login)
        lines = out.splitlines()
        check(lines[0].split() == ["NAME", "KIND", "YEAR", "SIZE", "IN", "ID"], out)
        hits = [l for l in lines[1:-1]]
        check(len(hits) == 3 and all(h.startswith("S01E01  Episode  ") for h in hits), out)
        check(sorted(h.split("  ")[-2].strip() for h in hits) == ["Series A", "Series B", "Series C"],
              out)
        check(lines[-1].startswith("3 entries: 0 folders, 3 files"), out)
        # A hit's id, as the table shows it, goes to stream.
        ans = stream_json(c, hits[0].split()[-1], login)
        check(ans["name"] == "S01E01", ans)
        # --in takes a path; --json is the library's answer, whose entry goes
        # to "stream -".
        out, err, _ = c.run("search", "heat", "--json", "--in", "Names/", "--limit", "1",
                            "--verbose", *login)
        found = json.loads(out)["items"]
        check(len(found) == 1 and found[0]["title"] == "Heat" and found[0]["in"] is None, out)
        check(err.startswith("lcjelly: Names is id "), err)
        out, _, _ = c.run("stream", "--json", "-", *login, stdin=json.dumps(found[0]))
        check(json.loads(out)["name"] == "Heat", out)
        out, _, _ = c.run("search", "track", "--kind", "audio", "--in", "music", "--limit", "3",
                          *login)
        check(out.splitlines()[-1].startswith("3 entries") and "Album 1" in out, out)
        log = srv.get("/_test/log")
        check(any("SearchTerm=track" in e["path"] + e.get("query", "") or
                  "SearchTerm=track" in json.dumps(e) for e in log), "the server was asked")
        # What the command line refuses itself, and a folder that is not there.
        before = srv.stats()["requests"]
        _, err, _ = c.run("search", "", *login, expect=2)
        check(err == "lcjelly: search text is empty\n", err)
        _, err, _ = c.run("search", "x", "--kind", "movie,film", *login, expect=2)
        check("unknown kind 'film'" in err and "known: movie,series," in err, err)
        c.run("search", "x", "--limit", "1001", *login, expect=2)
        check(srv.stats()["requests"] == before, "usage errors ask nothing")
        _, err, _ = c.run("search", "x", "--in", "Nope/", *login, expect=12)
        check(err == "lcjelly: no entry named Nope at the top level\n", err)

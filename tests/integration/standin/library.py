# SPDX-License-Identifier: MIT
"""The stand-in's synthetic library: views, nested folders, one big folder
whose items are made from their index, an optional endless view and an
optional view of names that need the tool's path rules; the user's play
state behind the shelves; and items as the server writes them. It knows
nothing of HTTP or releases."""

import hashlib
import threading

SERVER_ID = "5ca1ab1e0ddba11f00dfacedcafe0001"
OPTIONAL_FIELDS = ("ParentId", "Size", "ProviderIds", "Container", "MediaSources")


def guid(key):
    return hashlib.md5(key.encode()).hexdigest()


class Library:
    """The synthetic library: views, nested folders and one big folder whose
    items are made on demand from their index."""

    BIG_PREFIX = "b16f01de"
    ENDLESS_PREFIX = "e0d1e550"

    def __init__(self, big, endless=0, names=False):
        self.big = big
        # With endless > 0, a view whose every folder holds that many new
        # sub-folders and one file, without end, as a hostile server would.
        self.endless = endless
        self.endless_kids = {}  # folder id -> its children, made when first listed
        self.endless_lock = threading.Lock()
        self.items = {}
        self.children = {}
        self.views = []
        self.big_id = guid("view:big")

        def add(parent, name, kind, **kw):
            iid = guid(f"{parent}:{name}")
            it = {"Id": iid, "Name": name, "Type": kind, "IsFolder": kw.pop("folder", False)}
            if parent:
                it["ParentId"] = parent
            it.update(kw)
            self.items[iid] = it
            self.children.setdefault(parent, []).append(iid)
            if it["IsFolder"]:
                self.children.setdefault(iid, [])
            return iid

        movies = add("", "Movies", "CollectionFolder", folder=True, CollectionType="movies")
        shows = add("", "Shows", "CollectionFolder", folder=True, CollectionType="tvshows")
        music = add("", "Music", "CollectionFolder", folder=True, CollectionType="music")
        self.views = [movies, shows, music, self.big_id]
        self.items[self.big_id] = {"Id": self.big_id, "Name": "Big", "Type": "CollectionFolder",
                                   "IsFolder": True, "CollectionType": "homevideos"}
        self.children[""].append(self.big_id)
        if endless:
            eid = self.ENDLESS_PREFIX + "0" * 24
            self.items[eid] = {"Id": eid, "Name": "Endless", "Type": "CollectionFolder",
                               "IsFolder": True, "CollectionType": "homevideos"}
            self.views.append(eid)
            self.children[""].append(eid)

        for i in range(30):
            year = 1950 + i * 2
            add(movies, f"Feature {i:02d}", "Movie", MediaType="Video", ProductionYear=year,
                Container="mkv", Size=700_000_000 + i * 12_345_678,
                ProviderIds={"Imdb": f"tt{1000000 + i}", "Tmdb": str(5000 + i)})
        self.episodes = {}  # series id -> its episodes in order
        for s in range(3):
            name = f"Series {chr(65 + s)}"
            series = add(shows, name, "Series", folder=True, ProductionYear=2000 + s)
            self.episodes[series] = []
            for n in range(1, 3):
                season = add(series, f"Season {n}", "Season", folder=True, SeriesName=name)
                for e in range(1, 6):
                    # What an episode belongs to comes with it, as on a real server.
                    self.episodes[series].append(
                        add(season, f"S{n:02d}E{e:02d}", "Episode", MediaType="Video",
                            ProductionYear=2000 + s + n, Container="mp4",
                            Size=300_000_000 + e * 1_000_000, SeriesName=name))
        for a in range(2):
            album = add(music, f"Album {a + 1}", "MusicAlbum", folder=True,
                        ProductionYear=1990 + a)
            for t in range(1, 9):
                add(album, f"{t:02d} Track", "Audio", MediaType="Audio",
                    ProductionYear=1990 + a, Container="flac", Size=30_000_000 + t * 100_000,
                    Album=f"Album {a + 1}")

        # The user's play state, behind the shelves: where films and an
        # episode were left (in ticks of 100 ns, most recent first), which
        # episodes were watched, and what was added last (newest first).
        by_name = {it["Name"]: iid for iid, it in self.items.items()}
        ep = {(s, n): self.episodes[series][n]
              for s, series in enumerate(self.episodes) for n in range(10)}
        self.positions = [(by_name["Feature 07"], 31_250_000_000),
                          (ep[(0, 2)], 6_000_000_000),
                          (by_name["Feature 21"], 600_000_000)]
        # Series A: S01E01 and S01E02 seen; Series B: its first season seen.
        self.played = {ep[(0, 0)], ep[(0, 1)], *(ep[(1, n)] for n in range(5))}
        self.latest = [by_name["Feature 29"], by_name["Feature 28"], by_name["Album 2"],
                       ep[(2, 9)], by_name["Feature 27"]]

        if names:
            self.add_names(add)

    def add_names(self, add):
        """A view of names that need the tool's path rules: two entries of one
        name told apart by their years, two that nothing tells apart, a name
        with a slash (a listing shows U+2215), one to find ignoring letter
        case, two that differ only in letter case, and a folder whose name
        holds a slash."""
        view = add("", "Names", "CollectionFolder", folder=True, CollectionType="movies")
        self.views.append(view)
        films = [("Heat", 1986), ("Heat", 1995), ("Solaris", 1972), ("Solaris", 1972),
                 ("AC/DC: Live", 1992), ("Alien", 1979), ("Up", 2009), ("UP", 1960)]
        for n, (name, year) in enumerate(films):
            # Ids from the place in the list: names repeat.
            iid = guid(f"names:{n}")
            self.items[iid] = {"Id": iid, "Name": name, "Type": "Movie", "IsFolder": False,
                               "ParentId": view, "MediaType": "Video", "ProductionYear": year,
                               "Container": "mkv", "Size": 400_000_000 + n}
            self.children[view].append(iid)
        extras = add(view, "Making Of/Behind", "Folder", folder=True)
        add(extras, "Part 1", "Video", MediaType="Video", Container="mp4", Size=5_000_000)

    def under(self, parent, recursive):
        """The items below parent ("" the top), all the way down or its
        children only; the Big and Endless views are not walked."""
        out, todo = [], list(self.children.get(parent, []))
        while todo:
            iid = todo.pop(0)
            if iid == self.big_id or iid.startswith(self.ENDLESS_PREFIX):
                continue
            out.append(self.items[iid])
            if recursive:
                todo.extend(self.children.get(iid, []))
        return out

    def next_up(self):
        """Each series under way: the first episode not seen after the last
        one seen."""
        out = []
        for eps in self.episodes.values():
            seen = [i for i, e in enumerate(eps) if e in self.played]
            if seen and seen[-1] + 1 < len(eps):
                out.append(self.items[eps[seen[-1] + 1]])
        return out

    def big_item(self, i):
        return {"Id": f"{self.BIG_PREFIX}{i:024x}", "Name": f"Clip {i:06d}", "Type": "Video",
                "IsFolder": False, "MediaType": "Video", "ParentId": self.big_id,
                "ProductionYear": 2000 + i % 25, "Container": "mp4", "Size": 1_000_000 + i}

    def endless_children(self, parent):
        with self.endless_lock:
            kids = self.endless_kids.get(parent)
            if kids is None:
                kids = []
                for n in range(self.endless + 1):
                    kid = self.ENDLESS_PREFIX + f"{len(self.items) + 1:024x}"
                    folder = n < self.endless
                    it = {"Id": kid, "Name": f"Sub {n + 1}" if folder else "Clip", "ParentId": parent,
                          "Type": "Folder" if folder else "Video", "IsFolder": folder}
                    if not folder:
                        it.update(MediaType="Video", Container="mp4", Size=1000)
                    self.items[kid] = it
                    kids.append(it)
                self.endless_kids[parent] = kids
            return kids

    def get(self, iid):
        if iid.startswith(self.ENDLESS_PREFIX):
            with self.endless_lock:
                return self.items.get(iid)
        if iid.startswith(self.BIG_PREFIX) and len(iid) == 32:
            try:
                i = int(iid[len(self.BIG_PREFIX):], 16)
            except ValueError:
                return None
            return self.big_item(i) if i < self.big else None
        return self.items.get(iid)

    def page(self, parent, start, limit, descending):
        """Children of parent in name order, sliced; with the total."""
        if parent == self.big_id:
            total = self.big
            idx = range(total)
            if descending:
                idx = range(total - 1, -1, -1)
            sel = idx[start:start + limit] if limit is not None else idx[start:]
            return [self.big_item(i) for i in sel], total
        if self.endless and parent.startswith(self.ENDLESS_PREFIX):
            kids = list(self.endless_children(parent))
        else:
            kids = [self.items[k] for k in self.children.get(parent, [])]
        kids.sort(key=lambda it: it["Name"].lower(), reverse=descending)
        sel = kids[start:start + limit] if limit is not None else kids[start:]
        return sel, len(kids)


def shaped(item, fields):
    """An item as the server sends it: optional members only when asked."""
    out = {k: v for k, v in item.items() if k not in OPTIONAL_FIELDS}
    for f in OPTIONAL_FIELDS:
        if f in fields and f in item:
            out[f] = item[f]
    if "MediaSources" in fields and not item["IsFolder"]:
        out["MediaSources"] = [media_source(item)]
    return out


def media_source(item):
    return {"Id": item["Id"], "Protocol": "File", "Container": item.get("Container"),
            "Size": item.get("Size"), "Path": f"/media/{item['Name']}"}

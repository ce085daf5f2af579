# SPDX-License-Identifier: MIT
"""The stand-in's synthetic library: views, nested folders, one big folder
whose items are made from their index, and an optional endless view; and
items as the server writes them. It knows nothing of HTTP or releases."""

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

    def __init__(self, big, endless=0):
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
        for s in range(3):
            series = add(shows, f"Series {chr(65 + s)}", "Series", folder=True,
                         ProductionYear=2000 + s)
            for n in range(1, 3):
                season = add(series, f"Season {n}", "Season", folder=True)
                for e in range(1, 6):
                    add(season, f"S{n:02d}E{e:02d}", "Episode", MediaType="Video",
                        ProductionYear=2000 + s + n, Container="mp4",
                        Size=300_000_000 + e * 1_000_000)
        for a in range(2):
            album = add(music, f"Album {a + 1}", "MusicAlbum", folder=True,
                        ProductionYear=1990 + a)
            for t in range(1, 9):
                add(album, f"{t:02d} Track", "Audio", MediaType="Audio",
                    ProductionYear=1990 + a, Container="flac", Size=30_000_000 + t * 100_000)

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

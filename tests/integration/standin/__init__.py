# SPDX-License-Identifier: MIT
"""The stand-in server's parts (standin_server.py is its command line):

    library     the synthetic library and items as the server writes them
    routes      Route, RouteTable and Request: a release's routes as data
    handlers    what each route answers, and the refusals releases make first
    profiles    the releases: route tables, token forms, settings, ids
    state       one run's tokens, faults, 503s, counters and request log
    control     the /_test/ routes the tests read and steer the server with
    connection  one HTTP connection, and the way a request goes through all of it
"""

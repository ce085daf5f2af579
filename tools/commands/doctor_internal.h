// SPDX-License-Identifier: MIT
// What doctor's checks share (the commands room's own header): the run's
// transports, what the checks before have found, and the checks themselves
// (doctor.cpp: the run, the address, reaching it; doctor_tls.cpp: TLS;
// doctor_server.cpp: the server and the round trip; doctor_account.cpp: the
// account; doctor_playback.cpp: playback).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tool_commands.h"
#include "tool_transport.h"

namespace lcjelly_cli {

// What the checks have found so far; each check reads what the ones before
// it left and adds its own.
struct doctor_state {
    const options &o;
    console &c;
    const std::string &settings;
    doctor_net net;
    const korvane_http *direct = nullptr; // the run's options, no redirect followed

    // The address, as the library normalises it.
    std::string base;                 // "https://host:8920/jf"
    std::string scheme, host, path;   // "https", "host" ([::1] as "::1"), "/jf" or ""
    long port = 0;
    bool port_given = false;          // the address names its port
    bool https = false;
    bool address_ok = false;

    probe_facts probe;
    bool reachable = false; // a connection stood
    bool talks = false;     // a request can go through: plain http, TLS verified, or --insecure
    bool server_ok = false; // a Jellyfin or Emby server answers at base
    bool emby = false;      // of the Emby family
    std::string version;

    enum class session { none, password, api_key, token } who = session::none;
    std::string user;          // the settings' user name, for messages
    bool account_ok = false;   // signed in (or the key or token taken) and views seen
    std::vector<entry> views;  // the views the account sees

    doctor_state(const options &opt, console &con, const std::string &s, const doctor_net &n)
        : o(opt), c(con), settings(s), net(n)
    {
    }
};

// One check's line, and the exit status it calls for when it failed.
struct doctor_check {
    check_line line;
    int exit = 0;
    explicit doctor_check(const char *name) { line.name = name; }
    void ok(std::string found);
    void warn(std::string found, std::string advice);
    void fail(int exit_status, std::string found, std::string advice);
    void skip(std::string why, std::string advice = {});
    // Every key of the check, null until set: a script finds the same keys
    // whatever the check found.
    void keys(std::initializer_list<const char *> names);
    // Sets a key's JSON text (added when keys() did not name it).
    void value(const char *key, std::string json);
};

doctor_check check_address(doctor_state &d);
doctor_check check_reachability(doctor_state &d);
doctor_check check_tls(doctor_state &d);
doctor_check check_server(doctor_state &d);
doctor_check check_round_trip(doctor_state &d);
doctor_check check_account(doctor_state &d);
doctor_check check_playback(doctor_state &d);

// "0.3 ms", "12 ms", "1.4 s".
std::string ms_text(double ms);
// base + path: the address of a route of the server.
std::string route(const doctor_state &d, const char *path);
// A library call of a check that failed with rc: the library's message (or
// the hints' words for it) after `before`, the next step, the exit status
// (refused credentials in the words of the session the settings make).
void library_failed(doctor_state &d, doctor_check &k, int rc, const std::string &before);
// "0.25" (milliseconds, three decimals) for microseconds; "null" below 0.
std::string us_json(long long us);
// The text of a transport's failure with the hints' next step for it, as
// the hints would say it at the first request.
std::string request_hint(const doctor_state &d, const std::string &url, const std::string &error);

} // namespace lcjelly_cli

// SPDX-License-Identifier: MIT
// lcjelly: the command-line host. Parses the command line, installs the
// libcurl transport (or, for the demo, the scripted one) and runs a command.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "korvane-http-exports.h"
#include "lcjelly.h"
#include "tool_cmdline.h"
#include "tool_commands.h"
#include "tool_json.h"
#include "tool_output.h"
#include "tool_settings.h"
#include "tool_transport.h"

using namespace lcjelly_cli;

namespace {

int run(const options &o, console &c)
{
    std::string entry;
    bool takes_entry = o.cmd == command::stream || o.cmd == command::play;
    bool entry_from_stdin = takes_entry && o.args[0] == "-";
    if (takes_entry) {
        if (entry_from_stdin) {
            // An entry is a few hundred bytes; the bound keeps a runaway pipe
            // from filling memory.
            constexpr size_t kMaxEntry = 1 << 20;
            int ch;
            while ((ch = fgetc(stdin)) != EOF && entry.size() <= kMaxEntry)
                entry += static_cast<char>(ch);
            if (entry.size() > kMaxEntry) {
                fprintf(stderr, "lcjelly: the entry on standard input is larger than 1 MiB\n");
                return kExitUsage;
            }
        }
    }

    password_prompt ask = [&](const std::string &user) -> std::optional<std::string> {
        if (entry_from_stdin) {
            fprintf(stderr, "lcjelly: the entry came from standard input, so the password cannot: "
                            "use --password-file\n");
            return std::nullopt;
        }
        return stdin_password(user);
    };
    // The settings bring a password, a key or at least a device id: from
    // here on this process's memory stays its own.
    if (std::string err; !protect_process(&err)) {
        fprintf(stderr, "lcjelly: %s\n", err.c_str());
        return kExitLocal;
    }
    // The commands of saved logins make their settings themselves.
    bool of_logins = o.cmd == command::login || o.cmd == command::logins || o.cmd == command::logout;
    if (o.cmd == command::logins)
        return cmd_logins(o, c); // reads the files, asks no server
    settings_result s;
    if (!of_logins) {
        s = build_settings(o.settings, ask);
        if (!s.ok) {
            fprintf(stderr, "lcjelly: %s\n", s.error.c_str());
            return s.exit;
        }
        if (!s.warning.empty())
            fprintf(stderr, "lcjelly: warning: %s\n", s.warning.c_str());
        c.saved_login = s.login;
        c.origins = s.origins;
    }
    c.origins.cacert = o.net.cacert;

    transport net(o.net);
    if (!net.http) {
        fprintf(stderr, "lcjelly: %s\n", transport_error_text(net.error, o.net.cacert).c_str());
        return kExitLocal;
    }
    counted_http counted(net.http);
    c.requests = [&counted] { return counted.count(); };
    c.answered = [&counted] { return counted.answered(); };
    if (lcjelly_set_io(korvane_io_over_http(counted.http(), nullptr)) != LCRCH_OK) {
        fprintf(stderr, "lcjelly: the transport could not be installed\n");
        return kExitLocal;
    }
    int st = 0;
    switch (o.cmd) {
    case command::validate: st = cmd_validate(s.json, o, c); break;
    case command::ls: st = cmd_ls(s.json, o.args.empty() ? "" : o.args[0], o, c); break;
    case command::tree: st = cmd_tree(s.json, o.args.empty() ? "" : o.args[0], o, c); break;
    case command::stream:
    case command::play:
        // A path of names needs the server: resolved here, once signed in.
        if (!entry_from_stdin)
            st = resolve_entry(s.json, o.args[0], o, c, &entry);
        if (st == 0)
            st = o.cmd == command::stream ? cmd_stream(s.json, entry, o, c)
                                          : cmd_play(s.json, entry, o, c);
        break;
    case command::login:
        st = o.settings.quick_connect ? cmd_login_quick(o, c) : cmd_login(o, ask, c);
        break;
    case command::quick_connect: st = cmd_quick_connect(s.json, o, c); break;
    case command::logout: st = cmd_logout(o, c); break;
    case command::search: st = cmd_search(s.json, o.args[0], o, c); break;
    case command::doctor:
        st = cmd_doctor(s.json, o, c, doctor_net{net.http, counted.http(), &o.net});
        break;
    default: break;
    }
    lcjelly_set_io(nullptr); // the transport goes away with this scope
    c.requests = nullptr;
    c.answered = nullptr;
    lcjelly_forget_tokens();
    return st;
}

// The help text of the command asked about.
int help(const options &o, console &c)
{
    command which = o.cmd;
    if (o.cmd == command::help) {
        which = o.args.empty() ? command::none : command_named(o.args[0]);
        if (which == command::help)
            which = command::none;
    }
    return put(c, help_text(which)) ? 0 : output_error(c);
}

int tool_main(int argc, char **argv, console &c)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    parsed p = parse_args(args);
    if (!p.ok) {
        fprintf(stderr, "lcjelly: %s\n", p.error.c_str());
        return kExitUsage;
    }
    const options &o = p.opt;
    if (o.version) {
        // The package's version tells 1.1 from 1.0; the plug-in's interface
        // answers what its hosts have always compared, "1.0.0".
        std::string v = std::string("lcjelly ") + package_version() + "\nplug-in interface " +
                        lcjelly_version() + "\n" + curl_version_text() + "\n";
        return put(c, v) ? 0 : output_error(c);
    }
    if (o.cmd == command::help || o.help)
        return help(o, c);
    if (o.cmd == command::demo) {
        if (o.settings.names_server() || !o.settings.login.empty()) {
            fprintf(stderr, "lcjelly: demo brings its own library; settings flags do not apply\n");
            return kExitUsage;
        }
        return run_demo(o, c);
    }
    return run(o, c);
}

} // namespace

// Nothing may escape: running out of memory in the tool's own copies is a
// message and an exit status like any other failure, and the unwinding
// releases (and wipes) what the command held.
int main(int argc, char **argv)
{
    console c;
    c.progress = isatty(STDERR_FILENO) != 0;
    int st;
    try {
        st = tool_main(argc, argv, c);
    } catch (const std::bad_alloc &) {
        fputs("lcjelly: out of memory\n", stderr);
        st = kExitLocal;
    } catch (const std::exception &e) {
        fprintf(stderr, "lcjelly: %s\n", e.what());
        st = kExitLocal;
    } catch (...) {
        fputs("lcjelly: unexpected failure\n", stderr);
        st = kExitLocal;
    }
    return finish_output(c, st);
}

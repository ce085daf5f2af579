# SPDX-License-Identifier: MIT
# fish completion for lcjelly: commands, options and their values, saved
# logins, and remote paths of names (lcjelly ls Movies/<Tab>). The tool does
# the work: "lcjelly __complete" takes the words typed so far, answers one
# candidate per line within 2 s, or nothing, and never asks for a password.
# fish puts no space after a candidate that ends in "/".

function __lcjelly_complete
    set -l words (commandline -opc)
    set -l prog $words[1]
    set -e words[1]
    string match -q -- '*/*' $prog; or set prog lcjelly
    set -l cur (commandline -ct | string unescape)
    set -l out ($prog __complete fish $words "$cur" </dev/null 2>/dev/null)
    switch $status
        case 0
            printf '%s\n' $out
        case 3
            # A file, after --option= too.
            set -l opt (string match -r -- '^--[^=]*=' "$cur")
            for f in (__fish_complete_path (string replace -r -- '^--[^=]*=' '' "$cur"))
                printf '%s%s\n' "$opt" "$f"
            end
    end
end

complete -c lcjelly -f -a '(__lcjelly_complete)'

# SPDX-License-Identifier: MIT
# bash completion for lcjelly: commands, options and their values, saved
# logins, and remote paths of names (lcjelly ls Movies/<Tab>). The tool does
# the work: "lcjelly __complete" reads the line up to the cursor as bash does,
# answers one candidate per line within 2 s, or nothing, and never asks for a
# password. Its candidates come quoted for where readline puts them (readline's
# quoting of file names would leave a "$" or a "`" of a server's name to the
# shell); this function hands it the line and gives readline the answer.

_lcjelly()
{
    local prog=${COMP_WORDS[0]} line out st
    [[ $prog == */* ]] || prog=lcjelly
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    # COMP_POINT counts characters, as the cut does, in the same locale.
    line=${COMP_LINE:0:COMP_POINT}
    out=$("$prog" __complete bash "$COMP_WORDBREAKS" "$line" </dev/null 2>/dev/null)
    st=$?
    COMPREPLY=()
    case $st in
    0)
        mapfile -t COMPREPLY <<<"$out"
        # A folder: the path goes on after its "/".
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace
        ;;
    3)
        # A local file: readline's own completion.
        compopt -o default
        ;;
    esac
    return 0
}
complete -F _lcjelly lcjelly

# fish completion for vl and velmora

function __vl_command_is
    set -l words (commandline -opc)
    test (count $words) -ge 2; and contains -- $words[2] $argv
end

function __vl_argument_count_is
    set -l words (commandline -opc)
    test (count $words) -eq $argv[1]
end

# The values of one completion ("remove": the account labels `vl remove` takes; "org-switch":
# the organization names `vl org switch` takes), one a line, from the program being completed.
# It is given no word of the command line; it bounds its own time and prints nothing when it
# cannot answer (signed out, offline). fish quotes each value as it inserts it, but a leading
# `~`, which it then reads as a home folder: a value beginning with one is offered only once the
# word typed already protects it (an escaped `~` or an opening quote).
function __vl_values
    set -l vl (commandline -opc)[1]
    command -q $vl; or return 0
    set -l token (commandline -ct)
    for value in (VELMORA_COMPLETE=$argv[1] command $vl </dev/null 2>/dev/null)
        if string match -q -- '~*' $value
            string match -qr -- '^(\\\\~|[\'"])' $token; or continue
        end
        printf '%s\n' $value
    end
end

# True while the account of `vl remove` has not been given (`--yes` aside).
function __vl_remove_wants_account
    set -l words (commandline -opc)
    contains -- $words[2] remove rm; or return 1
    for word in $words[3..-1]
        test "$word" = --yes; or return 1
    end
end

# True for the word after `vl org switch` (or its other spellings).
function __vl_org_switch_wants_name
    set -l words (commandline -opc)
    test (count $words) -eq 3; and contains -- $words[2] org team organization
    and contains -- $words[3] switch use
end

for vl in vl velmora
    complete -c $vl -f

    set -l first "__fish_is_nth_token 1"
    complete -c $vl -n $first -a usage -d 'Show subscription usage'
    complete -c $vl -n $first -a 'accounts account' -d 'List shared subscriptions and usage'
    complete -c $vl -n $first -a codex -d 'Run Codex through velmora'
    complete -c $vl -n $first -a opencode -d 'Run OpenCode through velmora'
    complete -c $vl -n $first -a pi -d 'Run Pi through velmora (experimental)'
    complete -c $vl -n $first -a 'naked direct' -d 'Run the real Codex without velmora'
    complete -c $vl -n $first -a add -d 'Add a subscription'
    complete -c $vl -n $first -a 'remove rm' -d 'Remove a subscription'
    complete -c $vl -n $first -a login -d 'Sign this machine in'
    complete -c $vl -n $first -a logout -d 'Sign this machine out'
    complete -c $vl -n $first -a 'org team organization' -d 'Show, list and switch organizations'
    complete -c $vl -n $first -a doctor -d 'Diagnose velmora'
    complete -c $vl -n $first -a upgrade -d 'Open the pricing page'
    complete -c $vl -n $first -a 'help --help' -d 'Show the help text'
    complete -c $vl -n $first -a 'version --version' -d 'Show the version'

    # The agents take their own arguments: offer file names.
    complete -c $vl -n '__vl_command_is codex naked direct opencode pi' -F

    complete -c $vl -n '__vl_command_is add; and __vl_argument_count_is 2' -a codex -d 'ChatGPT Plus or Pro'
    complete -c $vl -n '__vl_command_is add; and __vl_argument_count_is 2' -a 'opencode opencode-go go' -d 'OpenCode Go'

    complete -c $vl -n '__vl_command_is remove rm' -l yes -d 'Remove without asking'
    complete -c $vl -n __vl_remove_wants_account -a '(__vl_values remove)' -d Subscription

    complete -c $vl -n '__vl_command_is login' -l server -x -d 'Sign in to a self-hosted server'
    complete -c $vl -n '__vl_command_is login' -l no-browser -d 'Print the confirmation URL instead of opening a browser'
    complete -c $vl -n '__vl_command_is login' -l device-auth -d 'Print the confirmation URL instead of opening a browser'
    complete -c $vl -n '__vl_command_is login' -l device -d 'Print the confirmation URL instead of opening a browser'
    complete -c $vl -n '__vl_command_is login' -l code -d 'Sign in with a one-time code or magic link'

    set -l org '__vl_command_is org team organization; and __vl_argument_count_is 2'
    complete -c $vl -n $org -a 'current status' -d 'Show the active organization'
    complete -c $vl -n $org -a 'list ls' -d 'List available organizations'
    complete -c $vl -n $org -a 'switch use' -d 'Switch organization and renew routing access'
    complete -c $vl -n __vl_org_switch_wants_name -a '(__vl_values org-switch)' -d Organization

    complete -c $vl -n '__vl_command_is upgrade; and __vl_argument_count_is 2' -l no-browser -d 'Do not open the browser'
end

# fish completion for vl and velmora

function __vl_command_is
    set -l words (commandline -opc)
    test (count $words) -ge 2; and contains -- $words[2] $argv
end

function __vl_argument_count_is
    set -l words (commandline -opc)
    test (count $words) -eq $argv[1]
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

    complete -c $vl -n '__vl_command_is login' -l server -x -d 'Sign in to a self-hosted server'
    complete -c $vl -n '__vl_command_is login' -l no-browser -d 'Print the confirmation URL instead of opening a browser'
    complete -c $vl -n '__vl_command_is login' -l device-auth -d 'Print the confirmation URL instead of opening a browser'
    complete -c $vl -n '__vl_command_is login' -l device -d 'Print the confirmation URL instead of opening a browser'
    complete -c $vl -n '__vl_command_is login' -l code -d 'Sign in with a one-time code or magic link'

    set -l org '__vl_command_is org team organization; and __vl_argument_count_is 2'
    complete -c $vl -n $org -a 'current status' -d 'Show the active organization'
    complete -c $vl -n $org -a 'list ls' -d 'List available organizations'
    complete -c $vl -n $org -a 'switch use' -d 'Switch organization and renew routing access'

    complete -c $vl -n '__vl_command_is upgrade; and __vl_argument_count_is 2' -l no-browser -d 'Do not open the browser'
end

# One place for the warning policy: every target of ours builds clean with
# -Wall -Wextra -Werror, on GCC and on MinGW alike.
function(kestan_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

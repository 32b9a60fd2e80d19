#!/usr/bin/env bash
# The portable core reaches the outside only through its seams: no platform
# header and no real time in any of its files, and nothing from the
# backends, the front ends, the simulator, the tools or the rooms beside it.
set -u
cd "$(dirname "$0")/../.."
core="clock shell data events link protocol update control"
platform='#include *[<"](windows\.h|emscripten\.h|winbase\.h|unistd\.h|fcntl\.h|termios\.h|pthread\.h|sys/[^>"]*|time\.h|ctime|chrono|thread)[>"]|GetTickCount|clock_gettime|gettimeofday|std::chrono|this_thread'
outside='#include *"(sim|os|front|tools|tests|records|dataset|dashboard)/'
failed=0
for rule in platform outside; do
  hits=$(grep -rnE "${!rule}" $core --include='*.h' --include='*.cpp')
  if [ -n "$hits" ]; then
    case $rule in
      platform) echo "The core reaches past its seams:" ;;
      outside) echo "The core includes code from outside it:" ;;
    esac
    echo "$hits"
    failed=$((failed + 1))
  fi
done
echo "$((2 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]

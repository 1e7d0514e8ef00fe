#!/usr/bin/env bash
# Handlers in actor bodies catch every exception and map it with currentError(): the check finds
# typed `catch (Error&)` handlers in a fixture of known cases, then finds none in the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-actor-handlers.py
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT

mkdir -p "$fixture/flow"
cat > "$fixture/flow/Cases.cpp" <<'CPP'
namespace {
// A plain function may catch Error by type: catch (Error& e) in a comment is no handler either.
int plain() {
	try { parse(); } catch (const Error& e) { return e.code(); }
	return 0;
}
struct Holder {
	int member() { try { f(); } catch (Error&) {} return 1; }
};
} // namespace
Future<Void> typedInActor(Future<Void> f) {
	try {
		co_await f;
	} catch (Error& e) {
		log("{");
	}
	try { co_await f; } catch (const Error &) { throw; }
}
Future<Void> marked(Future<Void> f) {
	try { co_await f; } catch (Error& e) { // typed-catch: only the runtime's own errors reach here
	}
}
template <class T>
Future<T> idiom(Future<T> f) {
	Optional<Error> err;
	try { co_return co_await f; } catch (...) { err = currentError(); }
	throw *err;
}
CPP

set +e
out=$("$check" "$fixture")
status=$?
set -e
expected="flow/Cases.cpp:14: actor handler catches Error by type: } catch (Error& e) {
flow/Cases.cpp:17: actor handler catches Error by type: try { co_await f; } catch (const Error &) { throw; }"
found=$(printf '%s\n' "$out" | grep '^flow/' || true)
if [ "$status" -ne 1 ] || [ "$found" != "$expected" ]; then
  echo "FAIL: the check on the fixture exited $status and reported:" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi

"$check" "$root"

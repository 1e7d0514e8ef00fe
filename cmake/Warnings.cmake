# Compiler flags shared by every target: warnings, and the sanitizer configurations.
add_compile_options(-Wall -Wextra -Werror=return-type -Wno-missing-field-initializers)

if(QVN_SANITIZE)
  # The configuration CI builds: a new warning fails it, so the tree stays warning-free. Under
  # the sanitizers' instrumentation g++ 12 sees uninitialised reads inside the standard library
  # (std::variant, std::regex) that are not there; the release build keeps that check.
  add_compile_options(-Werror -Wno-maybe-uninitialized)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QVN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

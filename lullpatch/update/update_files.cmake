# The stages of an update pass after the check: file plan, difference
# downloads and merges, the full package, staging.
target_sources(lullpatch_lib PRIVATE update/update_plan.cpp update/file_plan.cpp update/diff_merge.cpp
                                     update/full_package.cpp update/staging.cpp)

if(KWEP_BUILD_TESTS)
  # Merges run the patch tool stand-in, found beside the program.
  target_sources(lullpatch_tests PRIVATE tests/update_files_plan_test.cpp tests/update_files_pass_test.cpp)
  target_compile_definitions(lullpatch_tests PRIVATE HPATCHZ_BINARY="$<TARGET_FILE:hpatchz>")
  add_dependencies(lullpatch_tests hpatchz)
  target_sources(lullpatch_process_tests PRIVATE tests/update_files_e2e_test.cpp)
  target_compile_definitions(lullpatch_process_tests PRIVATE HPATCHZ_BINARY="$<TARGET_FILE:hpatchz>")
  add_dependencies(lullpatch_process_tests hpatchz)
endif()

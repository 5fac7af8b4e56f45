# Applying a staged update, restart scripts and backups, rollback and the
# rollback command port.
target_sources(lullpatch_lib PRIVATE apply/apply_update.cpp apply/restart_scripts.cpp apply/rollback.cpp
                                     apply/rollback_check.cpp apply/rollback_server.cpp)

if(KWEP_BUILD_TESTS)
  target_sources(lullpatch_tests PRIVATE tests/script_interpreter.cpp tests/apply_update_test.cpp
                                         tests/rollback_test.cpp tests/apply_rollback_roundtrip_test.cpp)
  # GCC 12 misreads std::regex's internals under the sanitizers.
  set_source_files_properties(tests/script_interpreter.cpp PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
  target_sources(lullpatch_process_tests PRIVATE tests/rollback_command_e2e_test.cpp)
endif()

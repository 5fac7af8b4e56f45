# Applying a staged update, restart scripts and backups, rollback and the
# rollback command port.
target_sources(lullpatch_lib PRIVATE apply/apply_update.cpp apply/rollback_server.cpp)

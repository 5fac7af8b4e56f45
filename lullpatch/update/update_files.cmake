# The stages of an update pass after the check: file plan, difference
# downloads and merges, the full package, staging.
target_sources(lullpatch_lib PRIVATE update/update_plan.cpp)

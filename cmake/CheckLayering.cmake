# Run with -DROOT=<source folder>. Fails when a library includes a header of a library above
# it, or when code outside the core and the workers reaches into a job's lock:
#   chain/  <  core/  <  workers/
#                                                       <  reports/  <  engine/
set(_worker_headers "workers/[A-Za-z]+\\.h")
set(_problems "")
function(check_files files pattern what)
    foreach(_f ${files})
        file(STRINGS "${_f}" _lines REGEX "${pattern}")
        foreach(_l ${_lines})
            string(APPEND _problems "${_f}: ${what}: ${_l}\n")
        endforeach()
    endforeach()
    set(_problems "${_problems}" PARENT_SCOPE)
endfunction()

file(GLOB _chain "${ROOT}/chain/*.h" "${ROOT}/chain/*.cpp")
file(GLOB _core "${ROOT}/core/*.h" "${ROOT}/core/*.cpp")
file(GLOB _reports "${ROOT}/reports/*.h" "${ROOT}/reports/*.cpp")
file(GLOB _interface "${ROOT}/engine/*.h" "${ROOT}/engine/*.cpp" "${ROOT}/uikit/*.h" "${ROOT}/uikit/*.cpp"
     "${ROOT}/table/*.h" "${ROOT}/table/*.cpp" "${ROOT}/table/model/*.h" "${ROOT}/table/model/*.cpp" "${ROOT}/style/*.h" "${ROOT}/style/*.cpp" "${ROOT}/widgets/*.h" "${ROOT}/widgets/*.cpp" "${ROOT}/shell/*.h" "${ROOT}/shell/*.cpp"
     "${ROOT}/preferences/*.h" "${ROOT}/preferences/*.cpp")

check_files("${_chain}" "#include \"(core|reports|engine)/" "a chain device includes a higher layer")
check_files("${_chain}" "#include \"${_worker_headers}\"" "a chain device includes a worker header")
check_files("${_core}" "#include \"(reports|engine)/" "the core includes a higher layer")
check_files("${_core}" "#include \"${_worker_headers}\"" "the core includes a worker header")
check_files("${_reports}" "#include \"engine/" "the reports include the composition root")
check_files("${_reports};${_interface}" "(->|\\.)lock[^a-zA-Z_\"]|getLock *\\(" "a job's or the core's lock taken outside the core")

if(NOT _problems STREQUAL "")
    message(FATAL_ERROR "Layering broken:\n${_problems}")
endif()

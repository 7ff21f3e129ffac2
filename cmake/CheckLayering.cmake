# Run with -DROOT=<source folder>. Fails when a library includes a header of a library above
# it, or when code outside the core and the workers reaches into a job's lock:
#   chain devices (pipeline/, kelvane_chain)  <  core/  <  workers (pipeline/, kelvane_workers)
#                                                       <  reports/  <  engine/
set(_worker_headers "pipeline/(Worker|WorkerManager|WorkerListener|NormaliseJobPreparation|TemporaryFiles)\\.h")
set(_chain_files
    AmplifierSource AudioFileGuard AudioFileSink AudioFileSource ChainDevice LatencyCompensatorSource
    LatencyIntroducerSource Limiter LoudnessMeterAndNormalizerSource MixerChannelSource
    ProducerChainDeviceWrapper PushToConsumerSource ResultHolder RiffChunks SplitChannelSource StreamInfo
    TruePeakLimiterSource TruePeakMeterSink WavChunks)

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

set(_chain "")
foreach(_n ${_chain_files})
    list(APPEND _chain "${ROOT}/pipeline/${_n}.h" "${ROOT}/pipeline/${_n}.cpp")
endforeach()
file(GLOB _core "${ROOT}/core/*.h" "${ROOT}/core/*.cpp")
file(GLOB _reports "${ROOT}/reports/*.h" "${ROOT}/reports/*.cpp")
file(GLOB _interface "${ROOT}/engine/*.h" "${ROOT}/engine/*.cpp" "${ROOT}/uikit/*.h" "${ROOT}/uikit/*.cpp"
     "${ROOT}/table/*.h" "${ROOT}/table/*.cpp" "${ROOT}/table/model/*.h" "${ROOT}/table/model/*.cpp" "${ROOT}/app/*.h" "${ROOT}/app/*.cpp" "${ROOT}/app/shell/*.h" "${ROOT}/app/shell/*.cpp"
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

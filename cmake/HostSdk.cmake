# The host's utility libraries from a server's own headers and libraries (GMP_HOST_SDK_DIR)
# in place of host_utils/: imported under the stand-in's target names, and copied beside the
# plug-in in the build tree, where its run path ($ORIGIN) finds them as a server's plug-in
# directory holds them. They are not installed: the server has them.
foreach(library IN ITEMS ulo_utils ulo_network common)
    set(file ${GMP_HOST_SDK_DIR}/lib/${CMAKE_SHARED_LIBRARY_PREFIX}${library}${CMAKE_SHARED_LIBRARY_SUFFIX})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "GMP_HOST_SDK_DIR: ${file} is missing")
    endif()
    add_library(${library} SHARED IMPORTED GLOBAL)
    set_target_properties(${library} PROPERTIES
        IMPORTED_LOCATION ${file}
        INTERFACE_INCLUDE_DIRECTORIES ${GMP_HOST_SDK_DIR}/include
        INTERFACE_LINK_LIBRARIES "Qt5::Core;Qt5::Network")
    file(COPY ${file} DESTINATION ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
endforeach()

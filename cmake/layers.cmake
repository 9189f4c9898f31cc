# The folders of src/ as layers the compiler enforces.
#
# Each layer target compiles against a view: a folder in the build tree
# holding a link to its own source folder only. It sees another folder's
# headers only through the view of a target it links, so what a layer may
# include is exactly what it links (transitively), and an include of any
# other folder fails with "No such file or directory". Nothing includes
# through src/ itself; only the tests do (they may see everything).

set(TELMARIN_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layers)

# telmarin_layer(TARGET NAME SOURCE_FOLDER): TARGET's sources and everyone
# linking it reach SOURCE_FOLDER's headers as "NAME/header.h".
function(telmarin_layer target name folder)
    set(view ${TELMARIN_LAYER_VIEWS}/${target})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${folder} ${view}/${name} SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${view})
    else()
        target_include_directories(${target} PUBLIC ${view})
    endif()
endfunction()

# The public header for hosts, as "telmarin/soundtrans.h", for the layers
# that talk COM to the filter (filter, control, page, server, the host).
add_library(telmarin_public_header INTERFACE)
telmarin_layer(telmarin_public_header telmarin ${CMAKE_SOURCE_DIR}/include/telmarin)

# telmarin_layer_probe(LAYER ok|refused HEADER): a test that compiles one
# file holding only `#include "HEADER"` with LAYER's include path and expects it to
# compile (ok) or to stop on that very include (refused). The probes are
# built only by their test, never by the build itself. Called from a
# folder of its own, where no include_directories() adds to the view.
function(telmarin_layer_probe layer expect header)
    if(NOT TARGET ${layer})
        return()
    endif()
    string(MAKE_C_IDENTIFIER "${layer}_${expect}_${header}" id)
    set(source ${TELMARIN_LAYER_VIEWS}/probes/${id}.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")
    add_library(layer_probe_${id} OBJECT EXCLUDE_FROM_ALL ${source})
    # Exactly the include path LAYER's own sources compile with.
    target_include_directories(layer_probe_${id} PRIVATE $<TARGET_PROPERTY:${layer},INCLUDE_DIRECTORIES>)
    add_test(NAME layers.${layer}.${expect}.${header}
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPROBE=layer_probe_${id}
                     -DEXPECT=${expect} -DHEADER=${header} -P ${CMAKE_SOURCE_DIR}/cmake/layer_probe.cmake)
    # Probes share one build tree: one make at a time.
    set_tests_properties(layers.${layer}.${expect}.${header} PROPERTIES RESOURCE_LOCK telmarin_layer_probes)
endfunction()

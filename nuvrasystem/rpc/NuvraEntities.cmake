# nuvra_add_entity_tables(<target> TABLES <table>...)
#
# Generates the record, entity and value-document classes of each table with
# entitygen.py (the table format is described there) and adds them, headers
# included, to <target>, whose AUTOMOC then runs moc over the generated
# headers. The target must link nuvrasystem_rpc.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Kept globally: the function is called from other directories, which do not
# see this directory's variables.
set_property(GLOBAL PROPERTY NUVRA_ENTITYGEN_PYTHON ${Python3_EXECUTABLE})

function(nuvra_add_entity_tables target)
  cmake_parse_arguments(E "" "" "TABLES" ${ARGN})
  get_property(Python3_EXECUTABLE GLOBAL PROPERTY NUVRA_ENTITYGEN_PYTHON)
  set(generator ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/entitygen.py)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_entities)
  foreach(table IN LISTS E_TABLES)
    get_filename_component(table ${table} ABSOLUTE)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${generator} --list ${table}
      OUTPUT_VARIABLE names ERROR_VARIABLE problem RESULT_VARIABLE failed
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      message(FATAL_ERROR "${problem}")
    endif()
    string(REPLACE "\n" ";" names "${names}")
    list(TRANSFORM names PREPEND ${outdir}/ OUTPUT_VARIABLE files)
    add_custom_command(
      OUTPUT ${files}
      COMMAND ${Python3_EXECUTABLE} ${generator} --out ${outdir} ${table}
      DEPENDS ${generator} ${table}
      COMMENT "Generating entity classes from ${table}"
      VERBATIM)
    # The file list comes from the table: configure again when it changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table} ${generator})
    target_sources(${target} PRIVATE ${files})
  endforeach()
  target_include_directories(${target} PUBLIC ${outdir})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()

# The shader packages under resources/shaders: each GLSL stage is compiled to SPIR-V 1.3 at build
# time and wrapped, with what it declares, in the toolkit's package container by pack_shader.py.
# Sets KV_SHADER_PACKAGES to the packages, named after their sources without the extension.
find_program(KV_GLSLANG glslangValidator REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The toolkit lays out a quad's vertex data in this order of input locations.
set(KV_QUAD_INPUT_ORDER 6,0,1,2,3,5,7)

file(GLOB shader_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/shaders/*.vert
     ${CMAKE_SOURCE_DIR}/resources/shaders/*.frag)
list(SORT shader_sources)
file(MAKE_DIRECTORY ${KV_GENERATED_DIR}/resources/shaders)
set(KV_SHADER_PACKAGES)
foreach(source ${shader_sources})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(extension ${source} LAST_EXT)
  set(module ${KV_GENERATED_DIR}/resources/shaders/${name}.spv)
  set(package ${KV_GENERATED_DIR}/resources/shaders/${name})
  if(extension STREQUAL ".vert")
    set(pack_options --stage vertex --input-order ${KV_QUAD_INPUT_ORDER})
  else()
    set(pack_options --stage fragment)
  endif()
  add_custom_command(
    OUTPUT ${package}
    COMMAND ${KV_GLSLANG} -V --quiet --target-env vulkan1.1 -o ${module} ${source}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/pack_shader.py ${pack_options} ${module} ${package}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/pack_shader.py
    COMMENT "Packing shader ${name}"
    VERBATIM)
  list(APPEND KV_SHADER_PACKAGES ${package})
endforeach()

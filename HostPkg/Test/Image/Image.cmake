# Tests of the Image component: the PE/COFF loader on real images with base
# relocations and on mutations of them, the image services over PE and host
# images, and the loader's fuzz target.
include_guard(GLOBAL)

set(IMAGE_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/image-fixtures)
find_program(TESSEL_LLD_LINK lld-link-19 REQUIRED)

# host_pe_fixture(NAME <name> SOURCE <file> TRIPLE <triple> SUBSYSTEM <subsystem>)
#   A tiny PE image linked as the deliverables are (entry _ModuleEntryPoint,
#   no default libraries, relocatable), into IMAGE_FIXTURE_DIR/<name>.efi.
function(host_pe_fixture)
  cmake_parse_arguments(P "" "NAME;SOURCE;TRIPLE;SUBSYSTEM" "" ${ARGN})
  set(obj ${IMAGE_FIXTURE_DIR}/${P_NAME}.obj)
  set(out ${IMAGE_FIXTURE_DIR}/${P_NAME}.efi)
  get_filename_component(source_dir ${P_SOURCE} DIRECTORY)
  set(arch_flags)
  if(P_TRIPLE MATCHES "^x86_64")
    set(arch_flags -mno-red-zone)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${IMAGE_FIXTURE_DIR}
    COMMAND ${CMAKE_CXX_COMPILER} --target=${P_TRIPLE} -std=c++20 -O1 -ffreestanding
      -fno-exceptions -fno-rtti -nostdinc++ -fno-stack-protector -fno-asynchronous-unwind-tables
      ${arch_flags} -I${TESSEL_ROOT}/TesselPkg/Include -I${source_dir}
      -c ${P_SOURCE} -o ${obj}
    COMMAND ${TESSEL_LLD_LINK} /subsystem:${P_SUBSYSTEM} /entry:_ModuleEntryPoint /nodefaultlib
      /dynamicbase /fixed:no /debug:none /out:${out} ${obj}
    DEPENDS ${P_SOURCE}
    VERBATIM)
endfunction()

set(image_fixture_source ${CMAKE_CURRENT_LIST_DIR}/ImageFixture.cpp)
host_pe_fixture(NAME FixtureX64 SOURCE ${image_fixture_source}
  TRIPLE x86_64-unknown-windows SUBSYSTEM efi_application)
host_pe_fixture(NAME FixtureX64Driver SOURCE ${image_fixture_source}
  TRIPLE x86_64-unknown-windows SUBSYSTEM efi_boot_service_driver)
host_pe_fixture(NAME FixtureIa32 SOURCE ${image_fixture_source}
  TRIPLE i686-unknown-windows SUBSYSTEM efi_application)

# The same fixture as host images: an application and a driver.
foreach(kind App Driver)
  add_library(ImageHostFixture${kind} MODULE ${image_fixture_source})
  tessel_freestanding(ImageHostFixture${kind})
  target_compile_definitions(ImageHostFixture${kind} PRIVATE TESSEL_HOST_ENTRY=1)
  target_include_directories(ImageHostFixture${kind} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  set_target_properties(ImageHostFixture${kind} PROPERTIES PREFIX "" SUFFIX .so
    CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${IMAGE_FIXTURE_DIR})
endforeach()
target_compile_definitions(ImageHostFixtureDriver PRIVATE FIXTURE_DRIVER=1)

host_unit_test(NAME ImageTest SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ImagePeLoaderTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageServicesTest.cpp)
target_include_directories(ImageTest PRIVATE ${TESSEL_ROOT}/HostPkg/Image)
target_compile_definitions(ImageTest PRIVATE IMAGE_FIXTURE_DIR="${IMAGE_FIXTURE_DIR}")

# The loader is compiled into the target itself, so the fuzzer sees its
# coverage.
host_fuzz_target(NAME PeLoaderFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/PeLoaderFuzz.cpp ${TESSEL_ROOT}/HostPkg/Image/PeLoader.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/corpus/pe
  MAX_LEN 65536)

add_custom_target(ImageFixtures DEPENDS
  ${IMAGE_FIXTURE_DIR}/FixtureX64.efi ${IMAGE_FIXTURE_DIR}/FixtureX64Driver.efi
  ${IMAGE_FIXTURE_DIR}/FixtureIa32.efi)
add_dependencies(ImageTest ImageFixtures ImageHostFixtureApp ImageHostFixtureDriver)

# Memory errors where our code meets libraries the sanitizers cannot see
# into (FFmpeg, libpng, libjpeg, libtiff, libXpm, libvorbis, cairo,
# FreeType): commands run under valgrind memcheck (memcheck.sh beside this
# file), label "valgrind".
#
#   zelo_valgrind_test(NAME COMMAND command args... [FULL] [TIMEOUT seconds])
#
# registers the test valgrind.NAME. Without FULL it runs with every ctest run
# (`make test`): keep such tests to a reduced set, a minute or two in all.
# FULL tests run only in the "full" configuration: `make test-valgrind`
# (ctest -C full -L valgrind) runs them beside the reduced ones. Nothing is
# registered in a sanitizer or ThreadSanitizer build (valgrind cannot run a
# sanitized program).
set(ZELO_MEMCHECK ${CMAKE_CURRENT_LIST_DIR}/memcheck.sh)

function(zelo_valgrind_test name)
  cmake_parse_arguments(VG "FULL" "TIMEOUT" "COMMAND" ${ARGN})
  if(ZELO_SANITIZE OR ZELO_TSAN)
    return()
  endif()
  if(NOT VG_TIMEOUT)
    set(VG_TIMEOUT 900)
  endif()
  if(VG_FULL)
    add_test(NAME valgrind.${name} COMMAND ${ZELO_MEMCHECK} ${VG_COMMAND} CONFIGURATIONS full)
  else()
    add_test(NAME valgrind.${name} COMMAND ${ZELO_MEMCHECK} ${VG_COMMAND})
  endif()
  set_tests_properties(valgrind.${name} PROPERTIES LABELS valgrind SKIP_RETURN_CODE 77 TIMEOUT ${VG_TIMEOUT})
endfunction()

# Round trips of every writable format and AVI codec at odd and small sizes,
# AVI files ffmpeg writes, sound, bitmaps and text, and the sample corpora
# (media_matrix.cpp says what each group checks).
add_executable(media_matrix ${CMAKE_CURRENT_LIST_DIR}/media_matrix.cpp)
target_include_directories(media_matrix PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(media_matrix PRIVATE zelo PkgConfig::ZELO_PKG)
set(matrix $<TARGET_FILE:media_matrix>)

# The reduced set: the sizes that broke, the default AVI codec and one case
# of each library's path.
zelo_valgrind_test(quick_avi COMMAND ${matrix} avi:MJPG avi:FMP4 avi:cvid avi:HFYU ffavi:mjpeg ffavi:mpeg4)
zelo_valgrind_test(quick_stills COMMAND ${matrix} png jpg tif:lzw tif:jpeg xpm mpg flc)
zelo_valgrind_test(quick_sound_text COMMAND ${matrix} sound:ogg sound:mp2 gdi)
zelo_valgrind_test(quick_corpus COMMAND ${matrix} corpus:${ZELO_SHARED_CORPUS})
# Pictures of 1 x 1, 2 x 3 and 3 x 1 pixels (a host that turned them on).
zelo_valgrind_test(quick_tiny COMMAND ${matrix} --tiny png jpg tif:lzw xpm mpg flc jex avi:MJPG avi:FMP4 avi:ULRG avi:cvid)

# The whole matrix: every size and depth of every group, every corpus file.
set(groups avi:MJPG avi:cvid avi:FMP4 avi:HFYU avi:FFVH avi:FFV1 avi:ULRG avi:ZMBV avi:MPNG avi:DIB
    tga pcx bmp flc jex jpg png tif sgi ras ppm xpm mpg sound:wav sound:ogg sound:mp2 gdi
    ffavi:mjpeg ffavi:mjpeg444 ffavi:mpeg4 ffavi:huffyuv ffavi:ffv1 ffavi:cinepak ffavi:msvideo1
    ffavi:png ffavi:zmbv ffavi:utvideo ffavi:rawvideo ffavi:rawpal8)
foreach(g ${groups})
  string(REPLACE ":" "_" n ${g})
  zelo_valgrind_test(full_${n} FULL TIMEOUT 7200 COMMAND ${matrix} --full ${g})
endforeach()
zelo_valgrind_test(full_tiny FULL TIMEOUT 7200 COMMAND ${matrix} --full --tiny tga pcx bmp flc jex jpg png tif sgi ras ppm xpm mpg avi)
file(GLOB corpora LIST_DIRECTORIES true ${ZELO_SHARED_CORPUS}/*)
foreach(c ${corpora})
  get_filename_component(n ${c} NAME)
  if(IS_DIRECTORY ${c} AND NOT n STREQUAL "LICENSES")
    zelo_valgrind_test(full_corpus_${n} FULL TIMEOUT 7200 COMMAND ${matrix} --full corpus:${c})
  endif()
endforeach()

# The media reader and writer (libavformat/libavcodec) at odd and tiny
# sizes, damaged files and surround sound; the whole suite in "full".
if(TARGET test_platform)
  zelo_valgrind_test(quick_media TIMEOUT 1800 COMMAND $<TARGET_FILE:test_platform>
    --gtest_filter=Kinds/MediaInputTest.*/h264_444_odd_mkv:Kinds/MediaInputTest.*/vp9_opus_webm:Kinds/MediaInputTest.*/prores_pcm_mov:Kinds/MediaInputTest.*/opus_ogg:Kinds/MediaInputTest.*/wma:Kinds/MediaVariantTest.*/rotated_270_odd:Kinds/MediaVariantTest.*/jitter_mp4:MediaTest.Refuses*:MediaTest.ReadsWhatSurvives*:MediaTest.OddSizes*:Kinds/MediaOutputTest.*/mkv_ffv1_flac:Kinds/MediaOutputTest.*/mp4_h264_aac)
  # Not the AV1 case: valgrind 3.19 cannot translate libdav1d's largest
  # routines ("VEX temporary storage exhausted") and stops.
  # The format module over them: each kind written from a 33 x 21 picture
  # (animated GIF too), read back, refused.
  if(TARGET test_formats)
    zelo_valgrind_test(quick_media_module TIMEOUT 1800 COMMAND $<TARGET_FILE:test_formats>
      --gtest_filter=MediaModuleTest.*)
  endif()
  zelo_valgrind_test(full_media FULL TIMEOUT 7200 COMMAND $<TARGET_FILE:test_platform> --gtest_filter=*Media*:-*av1*)
endif()
if(NOT ZELO_FUZZ)
  zelo_valgrind_test(quick_media_fuzz_seeds COMMAND $<TARGET_FILE:media_fuzzer> ${PROJECT_SOURCE_DIR}/fuzz/corpus/media)
endif()

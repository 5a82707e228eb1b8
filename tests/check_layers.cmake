# Every include in src/ points down the layers and comes in by the front
# door: a folder includes its own files, and of a folder below it only that
# folder's door, <folder>/<folder>.h, which says what the rest may use.
# The public header is for the engine and the exports only. And a door
# lets through only the headers of its folder that it is allowed to.
#   cmake -DSRC=<src folder> -P check_layers.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(rank_platform 0)
set(rank_imaging 1)
set(rank_avatar 2)
set(rank_speech 2)
set(rank_facedetect 3)
set(rank_facetrack 4)
set(rank_common 5)
set(rank_rt 6)
set(rank_ 7)  # src/ itself: the exports

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(failures "")
set(folders "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+/" folder "${file}")
  string(REPLACE "/" "" folder "${folder}")
  if(NOT DEFINED rank_${folder})
    string(APPEND failures "${file}: folder without a layer\n")
    continue()
  endif()
  if(folder)
    list(APPEND folders ${folder})
  endif()
  file(STRINGS ${SRC}/${file} lines REGEX "^#include \"")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(included STREQUAL "voxavatar.h")
      if(rank_${folder} LESS 5)
        string(APPEND failures "${file}: includes the public header\n")
      endif()
      continue()
    endif()
    string(REGEX MATCH "^[^/]+/" target "${included}")
    string(REPLACE "/" "" target "${target}")
    if(target STREQUAL folder)
      continue()
    endif()
    if(NOT DEFINED rank_${target} OR NOT rank_${target} LESS rank_${folder})
      string(APPEND failures "${file}: includes ${included}, which is not below it\n")
    elseif(NOT included STREQUAL "${target}/${target}.h")
      string(APPEND failures "${file}: includes ${included}, not the door ${target}/${target}.h\n")
    endif()
  endforeach()
endforeach()

# Each folder has its door.
list(REMOVE_DUPLICATES folders)
foreach(folder ${folders})
  if(NOT EXISTS ${SRC}/${folder}/${folder}.h)
    string(APPEND failures "${folder}: no front door ${folder}/${folder}.h\n")
  endif()
endforeach()

# Each door lets through only the headers of its folder listed here: what
# the door includes of its own folder, directly or through those headers,
# is what other folders can name. Everything else stays inside the folder.
# The avatar, speech, facedetect, facetrack, common and rt doors keep their
# internals behind pointers; the imaging and platform lists are the doors as
# they stand, pinned so that nothing more comes through.
set(door_platform affinity.h clock.h cpu_dispatch.h cpu_probe.h event.h large_memory.h lock.h logger.h
    platform.h thread.h)
set(door_imaging affine_transform.h aligned_memory.h buffer_cache.h cv_error.h cvipl/image.h cvipl/resample.h
    draw/canvas.h file_stream.h gray_frame_converter.h image_buffer.h image_codec.h imaging.h imaging_status.h
    memory_block.h pixel_converter.h planar_image.h rotate_resize.h stream.h)
set(door_avatar avatar.h avatar_package.h avatar_renderer.h)
set(door_speech lip_sync_analyzer.h lip_sync_session.h speech.h speech_shared.h viseme_list.h viseme_map.h)
set(door_facedetect detect_faces.h facedetect.h)
set(door_facetrack face_feature_tracker.h facetrack.h facetrack_status.h gabor_sigma.h tracking_result.h)
set(door_common animator_base.h animator_params.h audio_format.h common.h default_visemes.h engine_ports.h
    export_guard.h handle_registry.h head_pose.h load_time_globals.h output_file.h param_keys.h
    parameter_store.h preview_buffer.h public_status.h video_output.h)
set(door_rt animator_rt.h context_exports.h rt.h)
foreach(folder ${folders})
  if(NOT DEFINED door_${folder} OR NOT EXISTS ${SRC}/${folder}/${folder}.h)
    continue()
  endif()
  set(seen "")
  set(queue "${folder}.h")
  while(queue)
    list(POP_FRONT queue header)
    if(header IN_LIST seen OR NOT EXISTS ${SRC}/${folder}/${header})
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${SRC}/${folder}/${header} lines REGEX "^#include \"${folder}/")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"${folder}/([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND queue ${included})
    endforeach()
  endwhile()
  foreach(header ${seen})
    if(NOT header IN_LIST door_${folder})
      string(APPEND failures "${folder}/${folder}.h: lets through ${folder}/${header}, an internal header\n")
    endif()
  endforeach()
endforeach()

if(failures)
  # Printed whole first: the error message below would wrap the lines.
  message(NOTICE "${failures}")
  message(FATAL_ERROR "includes that do not point down the layers through the front doors (above)")
endif()

# Hosted project settings, fixed when the client is built.
# Each comes from the environment, else from a .env file at the repository root; absent reads as empty.
# The built-in fallbacks are cache variables, empty in this repository, so a plain build runs on the
# preview backend.

set(TAVREL_BUILTIN_SUPABASE_URL "" CACHE STRING "Built-in hosted project address")
set(TAVREL_BUILTIN_SUPABASE_KEY "" CACHE STRING "Built-in hosted publishable key")

set(_tavrel_env_file ${CMAKE_SOURCE_DIR}/.env)
set(_tavrel_dotenv_names SUPABASE_URL SUPABASE_PUBLISHABLE_KEY SUPABASE_ANON_KEY)
foreach(name IN LISTS _tavrel_dotenv_names)
  set(_tavrel_dotenv_${name} "")
endforeach()

if(EXISTS ${_tavrel_env_file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tavrel_env_file})
  file(STRINGS ${_tavrel_env_file} _tavrel_env_lines)
  foreach(line IN LISTS _tavrel_env_lines)
    if(line MATCHES "^[ \t]*(export[ \t]+)?([A-Za-z_][A-Za-z0-9_]*)[ \t]*=(.*)$")
      set(key ${CMAKE_MATCH_2})
      string(STRIP "${CMAKE_MATCH_3}" value)
      if(value MATCHES "^\"(.*)\"$" OR value MATCHES "^'(.*)'$")
        set(value "${CMAKE_MATCH_1}")
      endif()
      if(key IN_LIST _tavrel_dotenv_names)
        set(_tavrel_dotenv_${key} "${value}")
      endif()
    endif()
  endforeach()
endif()

foreach(name IN LISTS _tavrel_dotenv_names)
  if(DEFINED ENV{${name}})
    set(TAVREL_SETTING_${name} "$ENV{${name}}")
  else()
    set(TAVREL_SETTING_${name} "${_tavrel_dotenv_${name}}")
  endif()
  string(STRIP "${TAVREL_SETTING_${name}}" TAVREL_SETTING_${name})
endforeach()

# A secret key must never end up inside the program, even though the client would refuse to use it.
foreach(name SUPABASE_PUBLISHABLE_KEY SUPABASE_ANON_KEY)
  if(TAVREL_SETTING_${name} MATCHES "^sb_secret")
    message(WARNING "${name} holds a secret key; it is left out of the build. Use the publishable key.")
    set(TAVREL_SETTING_${name} "")
  endif()
endforeach()
if(TAVREL_BUILTIN_SUPABASE_KEY MATCHES "^sb_secret")
  message(FATAL_ERROR "TAVREL_BUILTIN_SUPABASE_KEY holds a secret key; give the publishable key instead.")
endif()

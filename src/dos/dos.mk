# The DOS build: the show's core sources and src/dos compiled by Debian's g++ in
# 16-bit mode, linked by GNU ld with echocube.ld into a flat image, and made an EXE
# by the host tool echocube_mkexe. Called by `make dos`, which first builds the host
# side (the artwork generator's output and the tool) in $(NATIVE).
#
#   make -f src/dos/dos.mk DOS_BUILD=build-dos NATIVE=build-dos/native
DOS_BUILD ?= build-dos
NATIVE ?= $(DOS_BUILD)/native
MKEXE := $(NATIVE)/echocube_mkexe
GENERATED := $(NATIVE)/generated/artwork_tables.cpp
WERROR ?=

CXX16 ?= g++
LD16 ?= ld
DOS_CXXFLAGS := -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti \
  -fno-asynchronous-unwind-tables -fno-pic -fno-pie -fno-stack-protector -fno-threadsafe-statics \
  -mstringop-strategy=libcall -fconstexpr-loop-limit=1000000 -ffunction-sections -fdata-sections \
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion $(WERROR) \
  -DECHOCUBE_RUNTIME_SPAN_KERNEL -DECHOCUBE_RUNTIME_LOGO_RUNS -DECHOCUBE_RUNTIME_CLIP_OVERLAY -Isrc \
  -I$(NATIVE)/generated
# Size first; the routines that run for every pixel or every frame byte for speed.
# Their code may use EBP as an ordinary pointer, which goes through SS: the layer
# gives SS a flat limit too, and its fault handler covers the stack fault.
OPTIMISE_SIZE := -Os
OPTIMISE_SPEED := -O2
SPEED_SOURCES := src/render/span.cpp src/render/scan.cpp src/show/title_scene.cpp src/history/intro_clip.cpp \
  src/history/frame_ring.cpp src/history/mosaic.cpp
# Each function and object in a section of its own, and the ones nothing reaches left
# out (the forms of the core's loops that another build uses): code and small data
# must fit the first 64 KB.
LDFLAGS16 := -m elf_i386 -T src/dos/echocube.ld --orphan-handling=error --no-warn-rwx-segments --gc-sections

# The core's sources, from the one list that every build reads.
CORE_SOURCES := $(filter %.cpp,$(shell grep -v '^\#' src/core-sources.txt))
LAYER_SOURCES := src/dos/start.cpp src/dos/runtime.cpp src/dos/dos.cpp src/dos/dos_bus.cpp src/dos/flat_mode.cpp \
  src/dos/a20.cpp src/dos/span_kernel.cpp src/dos/screen_shadow.cpp src/dos/logo_runs.cpp src/dos/clip_overlay.cpp \
  src/dos/breaks.cpp
OBJ := $(DOS_BUILD)/obj

object = $(OBJ)/$(basename $(1)).o
CORE_OBJECTS := $(foreach s,$(CORE_SOURCES),$(call object,$(s))) $(OBJ)/generated/artwork_tables.o
LAYER_OBJECTS := $(foreach s,$(LAYER_SOURCES),$(call object,$(s)))

SHOW_OBJECTS := $(LAYER_OBJECTS) $(CORE_OBJECTS) $(OBJ)/src/dos/high_state.o
ECHOCUBE_OBJECTS := $(SHOW_OBJECTS) $(OBJ)/src/dos/main_show.o $(OBJ)/src/dos/pace.o
ECHOREC_OBJECTS := $(SHOW_OBJECTS) $(OBJ)/src/dos/main_record.o $(OBJ)/src/dos/recording_bus.o
DOSTEST_OBJECTS := $(LAYER_OBJECTS) $(OBJ)/src/dos/selftest.o $(OBJ)/src/dos/selftest_high_data.o \
  $(OBJ)/src/dos/selftest_shadow.o $(OBJ)/src/dos/selftest_exits.o $(OBJ)/src/render/span.o

.PHONY: all programs selftest
all: programs selftest
programs: $(DOS_BUILD)/ECHOCUBE.EXE $(DOS_BUILD)/ECHOREC.EXE
selftest: $(DOS_BUILD)/DOSTEST.EXE

optimise = $(if $(filter $(1),$(SPEED_SOURCES)),$(OPTIMISE_SPEED),$(OPTIMISE_SIZE))

$(OBJ)/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(CXX16) $(DOS_CXXFLAGS) $(call optimise,$<) -MMD -MP -c $< -o $@

# Each table in a section of its own (as every object is), so that the linker script
# can place the ones that only the ShowState's building reads next to each other.
$(OBJ)/generated/artwork_tables.o: $(GENERATED)
	@mkdir -p $(dir $@)
	$(CXX16) $(DOS_CXXFLAGS) $(OPTIMISE_SIZE) -MMD -MP -c $< -o $@

$(OBJ)/src/dos/main_show.o: src/dos/main.cpp
	@mkdir -p $(dir $@)
	$(CXX16) $(DOS_CXXFLAGS) $(OPTIMISE_SIZE) -DECHOCUBE_DOS_RECORDER=0 -MMD -MP -c $< -o $@

$(OBJ)/src/dos/main_record.o: src/dos/main.cpp
	@mkdir -p $(dir $@)
	$(CXX16) $(DOS_CXXFLAGS) $(OPTIMISE_SIZE) -DECHOCUBE_DOS_RECORDER=1 -MMD -MP -c $< -o $@

# An ELF with the symbols (and a map beside it), the flat image, then the EXE: its
# entry is the image's first byte, its stack top and memory end come from the link.
$(DOS_BUILD)/%.elf: src/dos/echocube.ld
	$(LD16) $(LDFLAGS16) -Map=$(@:.elf=.map) -o $@ $(filter %.o,$^)

# Kept for inspection (nm, objdump, the maps), not removed as intermediates.
.SECONDARY: $(DOS_BUILD)/echocube.elf $(DOS_BUILD)/echorec.elf $(DOS_BUILD)/dostest.elf

$(DOS_BUILD)/echocube.elf: $(ECHOCUBE_OBJECTS)
$(DOS_BUILD)/echorec.elf: $(ECHOREC_OBJECTS)
$(DOS_BUILD)/dostest.elf: $(DOSTEST_OBJECTS)

symbol = 0x$$(nm $(1) | awk '$$3 == "$(2)" { print $$1 }')
define make_exe
	objcopy -O binary $(1) $(1:.elf=.bin)
	$(MKEXE) $(1:.elf=.bin) $(2) --origin 0x100 --entry $(call symbol,$(1),_start) \
	  --stack-top $(call symbol,$(1),__stack_top) --memory-end $(call symbol,$(1),__memory_end)
endef

$(DOS_BUILD)/ECHOCUBE.EXE: $(DOS_BUILD)/echocube.elf $(MKEXE)
	$(call make_exe,$<,$@)
$(DOS_BUILD)/ECHOREC.EXE: $(DOS_BUILD)/echorec.elf $(MKEXE)
	$(call make_exe,$<,$@)
$(DOS_BUILD)/DOSTEST.EXE: $(DOS_BUILD)/dostest.elf $(MKEXE)
	$(call make_exe,$<,$@)

-include $(shell find $(OBJ) -name '*.d' 2>/dev/null)

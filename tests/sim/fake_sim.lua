-- Stand-in for the simulator's export environment: the export functions with scripted
-- values, lfs, and a Saved Games folder in which the export script is installed the way
-- a pilot installs it (its own folder under Scripts, and one dofile line appended to the
-- Scripts/Export.lua that is already there).
local socket = require("socket")

local fake = {}

fake.INSTALL_LINE = "dofile(lfs.writedir()..'Scripts/Tavrel/Export.lua')"

-- What the export functions return. A function named in `failing` raises an error instead.
fake.sim = {}
fake.failing = {}

local function scripted(name, value_of)
  return function()
    if fake.failing[name] then
      error(name .. " failed (scripted)")
    end
    return value_of()
  end
end

function fake.install_api()
  LoGetModelTime = scripted("LoGetModelTime", function() return fake.sim.time end)
  LoGetSelfData = scripted("LoGetSelfData", function() return fake.sim.self_data end)
  LoGetVectorVelocity = scripted("LoGetVectorVelocity", function() return fake.sim.velocity end)
  LoGetAngularVelocity = scripted("LoGetAngularVelocity", function() return fake.sim.rates end)
  LoGetAccelerationUnits = scripted("LoGetAccelerationUnits", function() return fake.sim.acceleration end)
  LoIsOwnshipExportAllowed = scripted("LoIsOwnshipExportAllowed", function() return fake.sim.allowed end)
end

local function shell_quote(s)
  return "'" .. string.gsub(s, "'", "'\\''") .. "'"
end

local function read_file(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

local function write_file(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

fake.read_file = read_file

-- Builds a Saved Games folder and points lfs at it. `edits` maps a setting line of the
-- script's top (e.g. "local PORT = 28777") to its replacement, as a pilot would edit it;
-- each must occur exactly once. `earlier_code` is the content of the Export.lua that is
-- already there, before the install line.
function fake.make_saved_games(script_path, edits, earlier_code)
  local dir = os.tmpname()
  os.remove(dir)
  dir = dir .. ".savedgames/"
  assert(os.execute("mkdir -p " .. shell_quote(dir .. "Scripts/Tavrel")) == 0, "cannot create " .. dir)

  local text = read_file(script_path)
  for from, to in pairs(edits or {}) do
    local start = string.find(text, "\n" .. from .. "\n", 1, true)
    assert(start, "setting line not found in the script: " .. from)
    assert(not string.find(text, "\n" .. from .. "\n", start + 1, true), "setting line twice: " .. from)
    text = string.sub(text, 1, start) .. to .. string.sub(text, start + 1 + #from)
  end
  write_file(dir .. "Scripts/Tavrel/Export.lua", text)
  write_file(dir .. "Scripts/Export.lua", (earlier_code or "") .. "\n" .. fake.INSTALL_LINE .. "\n")

  lfs = {
    writedir = function() return dir end,
    currentdir = function() return dir end,
  }
  fake.saved_games = dir
  return dir
end

-- What the simulator does at mission load: run the user's Export.lua.
function fake.load_user_export()
  dofile(fake.saved_games .. "Scripts/Export.lua")
end

function fake.cleanup()
  if fake.saved_games then
    os.execute("rm -rf " .. shell_quote(fake.saved_games))
    fake.saved_games = nil
  end
end

-- A UDP socket on a free local port that plays the receiving program.
function fake.receiver()
  local udp = assert(socket.udp())
  assert(udp:setsockname("127.0.0.1", 0))
  local _, port = udp:getsockname()
  local r = {port = tonumber(port)}
  -- Every datagram that has arrived, waiting up to `wait` seconds for the first.
  function r.drain(wait)
    local got = {}
    udp:settimeout(wait or 0.2)
    while true do
      local data = udp:receive()
      if not data then
        break
      end
      got[#got + 1] = data
      udp:settimeout(0.05)
    end
    return got
  end
  -- Count of datagrams already waiting, without waiting for more. Whoever sends many in a row
  -- polls between them: a loopback socket's buffer holds only about a hundred.
  function r.poll()
    udp:settimeout(0)
    local n = 0
    while udp:receive() do
      n = n + 1
    end
    return n
  end
  function r.close()
    udp:close()
  end
  return r
end

return fake

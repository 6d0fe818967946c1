-- Pandoc filter for the manual pages built from the pages of this folder.
--
-- A list whose every item begins with an option or a word in code followed by
-- a colon ("- `-q`: no progress bar.") becomes a definition list, the man
-- page's usual tagged paragraphs. Links to the other pages of this folder
-- (`[**putfeat**(8)](putfeat.md)`) keep only their text, the page reference.

local function tagged(item)
  local para = item[1]
  if #item ~= 1 or (para.t ~= "Para" and para.t ~= "Plain") then return nil end
  local inl = para.content
  -- The tag: code spans, with ", " between them, up to a Str ":" right after one.
  local i = 1
  while i <= #inl do
    if inl[i].t ~= "Code" then return nil end
    local nxt = inl[i + 1]
    if nxt and nxt.t == "Str" and nxt.text:sub(1, 1) == ":" then
      local tag = {}
      for k = 1, i do tag[#tag + 1] = inl[k] end
      local rest = {}
      if #nxt.text > 1 then rest[1] = pandoc.Str(nxt.text:sub(2)) end
      local k = i + 2
      if inl[k] and inl[k].t == "Space" then k = k + 1 end
      for j = k, #inl do rest[#rest + 1] = inl[j] end
      return tag, rest
    end
    if nxt and nxt.t == "Str" and nxt.text == "," and inl[i + 2] and inl[i + 2].t == "Space" then
      i = i + 3
    else
      return nil
    end
  end
  return nil
end

function BulletList(list)
  local items = {}
  for _, item in ipairs(list.content) do
    local tag, rest = tagged(item)
    if not tag then return nil end
    items[#items + 1] = {tag, {pandoc.Plain(rest)}}
  end
  return pandoc.DefinitionList(items)
end

function Link(link)
  if link.target:match("^[%w_.-]+%.md$") then return link.content end
end

-- Tables get column widths by what their columns hold (a column of short codes
-- stays narrow), together within the manual's line: pipe tables would
-- otherwise share the line equally, too wide for it once indented.
local kTableShare = 0.85

function Table(tbl)
  local longest = {}
  local function measure(rows)
    for _, row in ipairs(rows) do
      for i, cell in ipairs(row.cells) do
        local n = #pandoc.utils.stringify(cell.contents)
        if not longest[i] or n > longest[i] then longest[i] = n end
      end
    end
  end
  measure(tbl.head.rows)
  for _, body in ipairs(tbl.bodies) do measure(body.body) end
  local sum = 0
  for i = 1, #tbl.colspecs do
    longest[i] = math.min(math.max(longest[i] or 1, 10), 50)
    sum = sum + longest[i]
  end
  for i, spec in ipairs(tbl.colspecs) do
    tbl.colspecs[i] = {spec[1], kTableShare * longest[i] / sum}
  end
  return tbl
end

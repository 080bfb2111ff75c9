// Renders fwsim's files with speedscope in headless chromium, as
// `speedscope FILE` opens them: the profile (--profile-out) validated
// against the schema the speedscope package ships, its flame graph checked
// to name the functions it must and written as a PNG; the timeline
// (--timeline, Trace Event format, which speedscope imports too) in
// speedscope's time order view of its functions track.
//
// node render.mjs --chromium PATH --profile FILE --timeline FILE --out DIR --expect NAME,NAME,...
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import Ajv from 'ajv'
import puppeteer from 'puppeteer-core'

const require = createRequire(import.meta.url)
const speedscopeDir = path.join(path.dirname(require.resolve('speedscope/package.json')), 'dist', 'release')

function args() {
  const a = {}
  for (let i = 2; i < process.argv.length; i += 2) a[process.argv[i].replace(/^--/, '')] = process.argv[i + 1]
  for (const key of ['chromium', 'profile', 'timeline', 'out', 'expect'])
    if (!a[key]) throw new Error(`missing --${key}`)
  return a
}

function fail(message) {
  console.error(`pictures: ${message}`)
  process.exit(1)
}

// The whole schema, as speedscope's package ships it.
function validate(file) {
  const schema = JSON.parse(fs.readFileSync(path.join(speedscopeDir, 'file-format-schema.json'), 'utf8'))
  const check = new Ajv({ allErrors: true, strict: false }).compile(schema)
  const profile = JSON.parse(fs.readFileSync(file, 'utf8'))
  if (!check(profile)) fail(`${file} does not follow speedscope's schema: ${JSON.stringify(check.errors.slice(0, 5))}`)
  console.log(`pictures: ${file} follows speedscope's file format schema`)
}

// The page speedscope's command line opens: its index.html, the file handed
// over in a script beside it.
function speedscopeUrl(file, hash) {
  const js = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pictures-')), 'profile.js')
  const base64 = fs.readFileSync(file).toString('base64')
  fs.writeFileSync(js, `speedscope.loadFileFromBase64(${JSON.stringify(path.basename(file))}, ${JSON.stringify(base64)})`)
  return `file://${path.join(speedscopeDir, 'index.html')}#localProfilePath=${js}${hash}`
}

async function open(browser, file, hash = '') {
  const page = await browser.newPage()
  await page.setViewport({ width: 1600, height: 900, deviceScaleFactor: 1 })
  const errors = []
  page.on('pageerror', e => errors.push(String(e)))
  await page.goto(speedscopeUrl(file, hash), { waitUntil: 'load' })
  await page.waitForFunction(() => document.title.includes(' - speedscope'), { timeout: 30000 }).catch(() =>
    fail(`speedscope did not load ${file}: ${errors.join('; ')}`))
  await new Promise(r => setTimeout(r, 1500))  // the canvas draws on the next frames
  return page
}

async function clickView(page, label) {
  // A tab is its icon and its label.
  const clicked = await page.evaluate(label => {
    const tabs = [...document.querySelectorAll('div')].filter(e => {
      const text = e.textContent.trim()
      return text.endsWith(label) && text.length <= label.length + 3
    })
    if (tabs.length) tabs[tabs.length - 1].click()
    return tabs.length > 0
  }, label)
  if (!clicked) fail(`speedscope shows no "${label}" view`)
  await new Promise(r => setTimeout(r, 1500))
}

async function main() {
  const a = args()
  validate(a.profile)
  const browser = await puppeteer.launch({
    executablePath: a.chromium,
    headless: true,
    args: ['--no-sandbox', '--allow-file-access-from-files', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  })
  try {
    // The sandwich view lists every function by name in its table: the
    // names the flame graph draws on its canvas.
    const sandwich = await open(browser, a.profile)
    await clickView(sandwich, 'Sandwich')
    const text = await sandwich.evaluate(() => document.body.innerText)
    const missing = a.expect.split(',').filter(name => !text.includes(name))
    if (missing.length) fail(`speedscope's view of ${a.profile} lacks ${missing.join(', ')}`)
    console.log(`pictures: speedscope lists ${a.expect.split(',').join(', ')}`)

    const flame = await open(browser, a.profile)
    await clickView(flame, 'Left Heavy')
    const flamePng = path.join(a.out, 'flame-graph.png')
    await flame.screenshot({ path: flamePng })
    console.log(`pictures: wrote ${flamePng}`)

    const timeline = await open(browser, a.timeline)
    await clickView(timeline, 'Time Order')
    const timelinePng = path.join(a.out, 'timeline.png')
    await timeline.screenshot({ path: timelinePng })
    console.log(`pictures: wrote ${timelinePng}`)
  } finally {
    await browser.close()
  }
}

main().catch(e => fail(e.stack || String(e)))

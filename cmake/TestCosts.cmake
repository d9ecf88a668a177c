# The seconds each of the longer tests takes, from the runs' own account (CTest's
# cost data of whole runs on a busy 8-core machine, so about twice a free machine's):
# CTest begins the costliest first, so that the longest tests do not end the run
# alone while the short ones have run out. A test not named here takes the default
# its declaration gives; a GoogleTest case none (CTest's cost data from the build
# folder's earlier runs stands in for it).
set(QUILLORY_COSTS
  desktop.outside=120
  desktop.keys=120
  desktop.close=115
  browser.shell=104
  desktop.pictures=103
  desktop.dialogs=103
  desktop.editor=91
  desktop.archive=91
  desktop.quits-text=84
  desktop.quits-rich=83
  browser.tabs=79
  browser.settings=79
  desktop.publishing=78
  desktop.places=78
  desktop.lock=76
  debian_node.sh=73
  desktop.startup=72
  desktop.hostile=72
  desktop.plugins=71
  browser.editor=70
  desktop.window=69
  desktop.responsive=69
  browser.plugins=69
  desktop.menus=67
  desktop.links=66
  desktop.tree=65
  desktop.saves=65
  desktop.vault-from-elsewhere=64
  browser.archive=62
  browser.switcher=60
  browser.sidebar=60
  ZipExportTest.LargeFilesAreStreamedWithProgressAndCanBeCancelled=59
  browser.export=58
  browser.web-mode=57
  MarkdownPieces.GiveTheBytesOfTheWholeText=53
  browser.editor-fidelity=52
  browser.csp=51
  browser.editor-heavy=50
  browser.desktop-mode=50
  browser.editor-long=49
  browser.editor-app=49
  browser.news=47
  browser.editor-images=47
  publish_kills.sh=46
  ZipExportTest.ManyEntriesGetTheLargeArchiveEndRecord=42
  browser.slow-drawing=40
  browser.editor-line-ends=40
  import_kills.sh=38
  eslint=32
  FsToDbMigrationTest.AFailedRenameLinkOrWriteAtAnyStepLeavesTheVaultAsItWas=31
  passphrase_guesses.sh=30
  prettier=29
  zip_commands.sh=23
  rename_kills.sh=22
  ZipRulesFuzz=22
  ZipImportTest.EntryCountLimit=22
  MarkdownPieces.GiveTheBytesOfTheWholeTextForHostileAndLongNotes=22
)
